<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>BindingAnswer</name>
    <message>
        <source>系统提示</source>
        <translation>System message</translation>
    </message>
    <message>
        <source>成功绑定客户端，请重新刷新页面查看代理信息。</source>
        <translation>This computer is now bound to your account. Please reload the page to see the agent information.</translation>
    </message>
    <message>
        <source>此账号已绑定其他客户端。</source>
        <translation>This account is already bound to another computer.</translation>
    </message>
    <message>
        <source>请登录</source>
        <translation>Please log in</translation>
    </message>
    <message>
        <source>请升级为广告位或Velcor会员</source>
        <translation>Please upgrade to an advertising or Velcor membership</translation>
    </message>
    <message>
        <source>写入数据失败，请致电：400-61-73520(免费)</source>
        <translation>The data could not be saved. Please call 400-61-73520 (free of charge)</translation>
    </message>
    <message>
        <source>绑定异常，请致电：400-61-73520(免费)</source>
        <translation>Binding went wrong. Please call 400-61-73520 (free of charge)</translation>
    </message>
    <message>
        <source>绑定失败，请致电：400-61-73520(免费)</source>
        <translation>Binding failed. Please call 400-61-73520 (free of charge)</translation>
    </message>
</context>
<context>
    <name>BrowserActions</name>
    <message>
        <source>刷新</source>
        <translation>Reload</translation>
    </message>
    <message>
        <source>强制刷新</source>
        <translation>Reload ignoring the cache</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>后退</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>前进</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>地址栏</source>
        <translation>Address bar</translation>
    </message>
    <message>
        <source>查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>实际大小</source>
        <translation>Actual size</translation>
    </message>
    <message>
        <source>打印</source>
        <translation>Print</translation>
    </message>
    <message>
        <source>全屏</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>主站首页</source>
        <translation>Home page of the main site</translation>
    </message>
    <message>
        <source>姊妹站首页</source>
        <translation>Home page of the sister site</translation>
    </message>
</context>
<context>
    <name>CNXDialog</name>
    <message>
        <source>对话框</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>CNXUpdateFailed</name>
    <message>
        <source>更新失败</source>
        <translation>Update failed</translation>
    </message>
    <message>
        <source>请到中国Qalmex下载安装最新版本</source>
        <translation>Get the latest version from Qalmex China</translation>
    </message>
    <message>
        <source>点击复制网址</source>
        <translation>Click to copy the address</translation>
    </message>
    <message>
        <source>在浏览器中打开网站</source>
        <translation>Opens the site in the browser</translation>
    </message>
    <message>
        <source>原因：</source>
        <translation>Cause: </translation>
    </message>
    <message>
        <source>网址已复制，请粘贴到浏览器中打开</source>
        <translation>Address copied: paste it into a browser</translation>
    </message>
</context>
<context>
    <name>CQLClientDlg</name>
    <message>
        <source>程序异常，请致电：400-61-73520(免费)</source>
        <translation>The program ran into a problem. Please call 400-61-73520 (free of charge)</translation>
    </message>
    <message>
        <source>文件下载失败：%1</source>
        <translation>The file could not be downloaded: %1</translation>
    </message>
    <message>
        <source>大小未知</source>
        <translation>size unknown</translation>
    </message>
    <message>
        <source>网页 %1 要下载文件“%2”（%3）。
是否下载？</source>
        <translation>The page %1 wants to download the file &quot;%2&quot; (%3).
Download it?</translation>
    </message>
    <message>
        <source>这次下载不是您单击开始的。选择“取消”后，本次运行中 %1 不会再自动下载文件。</source>
        <translation>You did not click to start this download. If you choose &quot;Cancel&quot;, %1 will not download files by itself again while the program runs.</translation>
    </message>
    <message>
        <source>已阻止此网页打开 %1 个弹出窗口</source>
        <translation>Blocked %1 pop-up window(s) of this page</translation>
    </message>
    <message>
        <source>已阻止 %1 自动下载 %2 个文件</source>
        <translation>Blocked %1 from downloading %2 file(s) by itself</translation>
    </message>
    <message>
        <source>%1；%2</source>
        <translation>%1; %2</translation>
    </message>
</context>
<context>
    <name>CToolBarDialog</name>
    <message>
        <source>打开 %1 的首页</source>
        <translation>Opens the home page of %1</translation>
    </message>
    <message>
        <source>转到</source>
        <translation>Go</translation>
    </message>
    <message>
        <source>打开地址栏中的网址</source>
        <translation>Opens the address in the address bar</translation>
    </message>
    <message>
        <source>绑定本机</source>
        <translation>Bind this computer</translation>
    </message>
    <message>
        <source>本机已绑定到您的账号</source>
        <translation>This computer is bound to your account</translation>
    </message>
    <message>
        <source>本机尚未绑定到您的账号</source>
        <translation>This computer is not bound to your account yet</translation>
    </message>
</context>
<context>
    <name>ContextMenu</name>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>后退</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>前进</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>打印</source>
        <translation>Print</translation>
    </message>
    <message>
        <source>查看源</source>
        <translation>View source</translation>
    </message>
</context>
<context>
    <name>CupdateApp</name>
    <message>
        <source>授权请求被拒绝</source>
        <translation>The request for administrator rights was declined</translation>
    </message>
    <message>
        <source>系统无法请求管理员权限</source>
        <translation>The system has no way to ask for administrator rights</translation>
    </message>
    <message>
        <source>程序文件夹不安全，拒绝以管理员权限修改</source>
        <translation>The program folder is not safe to change with administrator rights</translation>
    </message>
    <message>
        <source>未获得管理员权限，无法更新。</source>
        <translation>No administrator rights: the update cannot be installed.</translation>
    </message>
    <message>
        <source>原因：</source>
        <translation>Cause: </translation>
    </message>
</context>
<context>
    <name>CupdateDlg</name>
    <message>
        <source>更新包签名无效，已停止安装。</source>
        <translation>The update package&apos;s signature is not valid; the installation was stopped.</translation>
    </message>
    <message>
        <source>下载并安装</source>
        <translation>Download and install</translation>
    </message>
    <message>
        <source>版本更新</source>
        <translation>Version update</translation>
    </message>
    <message>
        <source>新版特性</source>
        <translation>What&apos;s new</translation>
    </message>
    <message>
        <source>下次更新</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>正在联网检查更新，请稍后...</source>
        <translation>Checking for updates, please wait...</translation>
    </message>
    <message>
        <source>网络出错，检测更新失败！</source>
        <translation>Network error: the check for updates failed!</translation>
    </message>
    <message>
        <source>当前已是最新版本了【版本号 %1】</source>
        <translation>You have the latest version [version %1]</translation>
    </message>
    <message>
        <source>更新成功！</source>
        <translation>Update successful!</translation>
    </message>
    <message>
        <source>发现新版本【%1】</source>
        <translation>New version found [%1]</translation>
    </message>
    <message>
        <source>正在下载，请稍候...</source>
        <translation>Downloading, please wait...</translation>
    </message>
    <message>
        <source>正在安装，请稍候...</source>
        <translation>Installing, please wait...</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>更新失败</source>
        <translation>Update failed</translation>
    </message>
    <message>
        <source>更新成功,是否需要重启软件？</source>
        <translation>The update was installed. Restart the program now?</translation>
    </message>
    <message>
        <source>已下载 %1 MB</source>
        <translation>%1 MB downloaded</translation>
    </message>
    <message>
        <source> / %1 MB（%2%）</source>
        <translation> of %1 MB (%2%)</translation>
    </message>
    <message>
        <source>原因：</source>
        <translation>Cause: </translation>
    </message>
    <message>
        <source>更新进度</source>
        <translation>Update progress</translation>
    </message>
</context>
<context>
    <name>DownloadIndicator</name>
    <message>
        <source>已下载 %1</source>
        <translation>%1 downloaded</translation>
    </message>
    <message>
        <source>取消下载 %1（%2）</source>
        <translation>Cancel the download of %1 (%2)</translation>
    </message>
    <message>
        <source>打开下载文件夹</source>
        <translation>Open the download folder</translation>
    </message>
    <message>
        <source>正在下载 %1（%2%，%3）</source>
        <translation>Downloading %1 (%2%, %3)</translation>
    </message>
    <message>
        <source>正在下载 %1（%2）</source>
        <translation>Downloading %1 (%2)</translation>
    </message>
    <message>
        <source>
单击可以取消下载</source>
        <translation>
Click to cancel a download</translation>
    </message>
    <message>
        <source>下载完成：%1
单击打开下载文件夹 %2</source>
        <translation>Download finished: %1
Click to open the download folder %2</translation>
    </message>
    <message>
        <source>下载失败：%1（%2）
单击打开下载文件夹 %3</source>
        <translation>Download failed: %1 (%2)
Click to open the download folder %3</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Downloads</translation>
    </message>
</context>
<context>
    <name>DownloadManager</name>
    <message>
        <source>磁盘空间不足：文件有 %1，%2 所在的磁盘只剩 %3</source>
        <translation>Not enough disk space: the file has %1, the disk of %2 has only %3 left</translation>
    </message>
    <message>
        <source>没有可以保存下载文件的文件夹：%1</source>
        <translation>There is no folder to save downloads in: %1</translation>
    </message>
    <message>
        <source>无法创建下载文件夹 %1：%2</source>
        <translation>The download folder %1 cannot be created: %2</translation>
    </message>
    <message>
        <source>下载已取消</source>
        <translation>The download was cancelled</translation>
    </message>
    <message>
        <source>网络连接中断（已收到 %1 字节，共 %2 字节；重试 %3 次未成功）</source>
        <translation>The connection broke off (%1 of %2 bytes received; %3 retries failed)</translation>
    </message>
    <message>
        <source>没有写入下载文件夹的权限</source>
        <translation>No permission to write to the download folder</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>Not enough disk space</translation>
    </message>
    <message>
        <source>文件名太长</source>
        <translation>The file name is too long</translation>
    </message>
    <message>
        <source>文件太大，无法保存</source>
        <translation>The file is too large to be saved</translation>
    </message>
    <message>
        <source>文件被系统的安全检查拦截</source>
        <translation>The system&apos;s security check blocked the file</translation>
    </message>
    <message>
        <source>保存文件时出错</source>
        <translation>The file could not be saved</translation>
    </message>
    <message>
        <source>网络连接超时</source>
        <translation>The network connection timed out</translation>
    </message>
    <message>
        <source>网络连接已断开</source>
        <translation>The network connection was lost</translation>
    </message>
    <message>
        <source>无法连接到服务器</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>网络出错</source>
        <translation>Network error</translation>
    </message>
    <message>
        <source>服务器拒绝了下载</source>
        <translation>The server refused the download</translation>
    </message>
    <message>
        <source>服务器的安全证书无效</source>
        <translation>The server&apos;s security certificate is not valid</translation>
    </message>
    <message>
        <source>服务器上没有这个文件</source>
        <translation>The server does not have this file</translation>
    </message>
    <message>
        <source>服务器出错</source>
        <translation>The server had an error</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>The download failed</translation>
    </message>
</context>
<context>
    <name>DownloadTarget</name>
    <message>
        <source>%1 是主文件夹</source>
        <translation>%1 is the home folder</translation>
    </message>
    <message>
        <source>%1 包含主文件夹</source>
        <translation>%1 contains the home folder</translation>
    </message>
    <message>
        <source>%1 位于主文件夹的隐藏文件夹中</source>
        <translation>%1 is in a hidden folder of the home folder</translation>
    </message>
    <message>
        <source>%1 中有 shell 的启动文件 %2</source>
        <translation>%1 holds the shell&apos;s start file %2</translation>
    </message>
    <message>
        <source>系统没有指定下载文件夹</source>
        <translation>The system names no download folder</translation>
    </message>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
</context>
<context>
    <name>ErrorPage</name>
    <message>
        <source>找不到服务器 %1。</source>
        <translation>The server %1 cannot be found.</translation>
    </message>
    <message>
        <source>找不到服务器。</source>
        <translation>The server cannot be found.</translation>
    </message>
    <message>
        <source>服务器 %1 拒绝了连接。</source>
        <translation>The server %1 refused the connection.</translation>
    </message>
    <message>
        <source>服务器拒绝了连接。</source>
        <translation>The server refused the connection.</translation>
    </message>
    <message>
        <source>服务器 %1 响应超时。</source>
        <translation>The server %1 took too long to answer.</translation>
    </message>
    <message>
        <source>服务器响应超时。</source>
        <translation>The server took too long to answer.</translation>
    </message>
    <message>
        <source>与服务器 %1 的连接中断了。</source>
        <translation>The connection to the server %1 broke off.</translation>
    </message>
    <message>
        <source>与服务器的连接中断了。</source>
        <translation>The connection to the server broke off.</translation>
    </message>
    <message>
        <source>本机没有连接到网络。</source>
        <translation>This computer is not connected to a network.</translation>
    </message>
    <message>
        <source>无法连接到代理服务器。</source>
        <translation>Cannot connect to the proxy server.</translation>
    </message>
    <message>
        <source>网址无效。</source>
        <translation>The address is not valid.</translation>
    </message>
    <message>
        <source>不支持此类网址。</source>
        <translation>This kind of address is not supported.</translation>
    </message>
    <message>
        <source>找不到文件。</source>
        <translation>The file cannot be found.</translation>
    </message>
    <message>
        <source>服务器 %1 的安全证书无效。</source>
        <translation>The security certificate of the server %1 is not valid.</translation>
    </message>
    <message>
        <source>服务器的安全证书无效。</source>
        <translation>The server&apos;s security certificate is not valid.</translation>
    </message>
    <message>
        <source>无法连接到服务器 %1。</source>
        <translation>Cannot connect to the server %1.</translation>
    </message>
    <message>
        <source>无法打开此网址。</source>
        <translation>This address cannot be opened.</translation>
    </message>
    <message>
        <source>无法打开网页</source>
        <translation>The page cannot be opened</translation>
    </message>
    <message>
        <source>网址：%1</source>
        <translation>Address: %1</translation>
    </message>
    <message>
        <source>错误：%1 (%2)</source>
        <translation>Error: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>FailureSentence</name>
    <message>
        <source>与服务器的连接中断了</source>
        <translation>The connection to the server broke off</translation>
    </message>
    <message>
        <source>与服务器 %1 的连接中断了</source>
        <translation>The connection to the server %1 broke off</translation>
    </message>
    <message>
        <source>无法连接到服务器</source>
        <translation>Cannot connect to the server</translation>
    </message>
    <message>
        <source>无法连接到服务器 %1</source>
        <translation>Cannot connect to the server %1</translation>
    </message>
    <message>
        <source>磁盘空间不足，还需要 %1 MB</source>
        <translation>Not enough disk space; %1 MB more are needed</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>Not enough disk space</translation>
    </message>
    <message>
        <source>没有修改程序文件的权限</source>
        <translation>No permission to change the program&apos;s files</translation>
    </message>
    <message>
        <source>读写文件时出错</source>
        <translation>A file could not be read or written</translation>
    </message>
    <message>
        <source>服务器拒绝了请求</source>
        <translation>The server refused the request</translation>
    </message>
    <message>
        <source>服务器 %1 拒绝了请求</source>
        <translation>The server %1 refused the request</translation>
    </message>
    <message>
        <source>更新包已损坏</source>
        <translation>The update package is damaged</translation>
    </message>
    <message>
        <source>收到的数据无法使用</source>
        <translation>The data received cannot be used</translation>
    </message>
    <message>
        <source>更新包签名无效</source>
        <translation>The update package&apos;s signature is not valid</translation>
    </message>
    <message>
        <source>发生了未知错误</source>
        <translation>An unknown error occurred</translation>
    </message>
    <message>
        <source>程序文件夹中有符号链接，为安全起见不在这里更新</source>
        <translation>The program folder holds a symbolic link; for safety it is not updated here</translation>
    </message>
    <message>
        <source>这个程序文件夹由软件包管理器安装，不在这里更新。请从应用程序菜单启动 Qalmex，每个用户的副本会自行更新</source>
        <translation>The package manager installed this program folder; it is not updated here. Start Qalmex from the applications menu: each user&apos;s copy updates itself</translation>
    </message>
</context>
<context>
    <name>FindBar</name>
    <message>
        <source>在页面中查找</source>
        <translation>Find in page</translation>
    </message>
    <message>
        <source>上一项 (Shift+Enter)</source>
        <translation>Previous (Shift+Enter)</translation>
    </message>
    <message>
        <source>下一项 (Enter)</source>
        <translation>Next (Enter)</translation>
    </message>
    <message>
        <source>关闭 (Esc)</source>
        <translation>Close (Esc)</translation>
    </message>
    <message>
        <source>无匹配项</source>
        <translation>No matches</translation>
    </message>
    <message>
        <source>第 %1 项，共 %2 项</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>查找内容</source>
        <translation>Text to find</translation>
    </message>
    <message>
        <source>查找结果</source>
        <translation>Matches</translation>
    </message>
    <message>
        <source>上一项</source>
        <translation>Previous match</translation>
    </message>
    <message>
        <source>下一项</source>
        <translation>Next match</translation>
    </message>
    <message>
        <source>关闭查找栏</source>
        <translation>Close the find bar</translation>
    </message>
</context>
<context>
    <name>LoadUpdaterString</name>
    <message>
        <source>中国Qalmex自动升级</source>
        <translation>Qalmex China updater</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>详细信息</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>显示或隐藏技术细节</source>
        <translation>Shows or hides the technical details</translation>
    </message>
</context>
<context>
    <name>NoticeBar</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>关闭提示</source>
        <translation>Close the notice</translation>
    </message>
</context>
<context>
    <name>ProxyLoginDialog</name>
    <message>
        <source>代理服务器登录</source>
        <translation>Proxy server login</translation>
    </message>
    <message>
        <source>代理服务器 %1 要求输入用户名和密码。</source>
        <translation>The proxy server %1 asks for a user name and password.</translation>
    </message>
    <message>
        <source>
代理服务器拒绝了刚才的用户名或密码，请重新输入。</source>
        <translation>
The proxy server refused the user name or password given; please enter them again.</translation>
    </message>
    <message>
        <source>
密码只在本次运行中使用，不会保存。</source>
        <translation>
The password is used only while the program runs; it is not saved.</translation>
    </message>
    <message>
        <source>用户名：</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>RollbackNotice</name>
    <message>
        <source>新版本 %1 无法在本机启动，已自动恢复为之前的版本。</source>
        <translation>The new version %1 could not start on this computer; the previous version has been restored.</translation>
    </message>
</context>
<context>
    <name>SiteProfile</name>
    <message>
        <source>Qalmex - 食品饮料招商代理平台 </source>
        <translation>Qalmex - the food and drink agency platform </translation>
    </message>
    <message>
        <source> - 版本号：</source>
        <translation> - version </translation>
    </message>
</context>
</TS>
