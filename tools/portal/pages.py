"""HTML pages of the stand-in portal.

Every page is a complete UTF-8 document with the same small style sheet. Elements that tests look
for carry ids: the links of the home pages (link-*), the login state (login-state) and the agent
contact block (contacts, with data-visible="1" when the contact details are shown).
"""

from html import escape

STYLE = """
* { box-sizing: border-box; }
body { margin: 0; background: #f3f4f6; color: #333; font-size: 14px;
       font-family: "Microsoft YaHei", "WenQuanYi Micro Hei", "SimSun", sans-serif; }
a { color: #c0392b; text-decoration: none; }
a:hover { text-decoration: underline; }
.site-b a { color: #1f7a4d; }
.site-b .nav a { color: #fff; }
.top { background: #fff; border-bottom: 1px solid #e2e2e2; font-size: 12px; color: #777; }
.top .wrap { display: flex; justify-content: space-between; padding: 6px 0; }
.top a { margin-left: 12px; }
.wrap { width: 980px; margin: 0 auto; }
.head { background: #fff; padding: 18px 0 14px; }
.head .wrap { display: flex; align-items: center; justify-content: space-between; }
.logo { font-size: 28px; font-weight: bold; letter-spacing: 1px; color: #c0392b; }
.logo small { display: block; font-size: 12px; font-weight: normal; color: #888;
              letter-spacing: 0; }
.site-b .logo { color: #1f7a4d; }
.hotline { font-size: 13px; color: #666; text-align: right; }
.hotline b { display: block; font-size: 20px; color: #c0392b; }
.nav { background: #c0392b; }
.site-b .nav { background: #1f7a4d; }
.nav .wrap { display: flex; }
.nav a { color: #fff; padding: 10px 22px; font-size: 15px; }
.nav a.on, .nav a:hover { background: rgba(0,0,0,0.18); text-decoration: none; }
.main { display: flex; gap: 16px; margin-top: 16px; }
.content { flex: 1; }
.side { width: 240px; }
.box { background: #fff; border: 1px solid #e2e2e2; margin-bottom: 16px; }
.box h2 { margin: 0; padding: 10px 14px; font-size: 15px; border-bottom: 2px solid #c0392b; }
.site-b .box h2 { border-bottom-color: #1f7a4d; }
.box .in { padding: 12px 14px; line-height: 1.8; }
.notice { background: #fff8e5; border: 1px solid #f0d08a; color: #8a5a00; padding: 10px 14px;
          margin-bottom: 16px; }
.agent { display: flex; justify-content: space-between; padding: 12px 14px;
         border-bottom: 1px dashed #e2e2e2; }
.agent:last-child { border-bottom: 0; }
.agent h3 { margin: 0 0 4px; font-size: 15px; }
.agent .meta { color: #888; font-size: 12px; }
.agent .contact { width: 250px; font-size: 13px; color: #555; text-align: right; }
.agent .contact .locked { color: #aaa; }
.tag { display: inline-block; background: #f6e3e1; color: #c0392b; font-size: 12px;
       padding: 0 6px; margin-right: 4px; }
.site-b .tag { background: #e0f1e8; color: #1f7a4d; }
form p { margin: 10px 0; }
label { display: inline-block; width: 60px; color: #666; }
input[type=text], input[type=password] { width: 200px; padding: 5px; border: 1px solid #ccc; }
button { background: #c0392b; color: #fff; border: 0; padding: 6px 26px; font-size: 14px; }
.error { color: #c0392b; }
.foot { text-align: center; color: #999; font-size: 12px; padding: 20px 0 30px; }
"""

AGENTS_PRIMARY = [
    ("王建国", "山东 青岛", ["啤酒", "白酒"], 12, "138-6392-1107", "wangjg_qd"),
    ("李秀英", "河南 郑州", ["休闲食品", "饮料"], 8, "139-3710-2846", "lixy0371"),
    ("陈志强", "广东 佛山", ["调味品", "粮油"], 15, "136-2219-7730", "czq_foshan"),
    ("刘晓梅", "四川 成都", ["火锅底料", "调味品"], 6, "187-8011-4592", "liuxm_cd"),
    ("赵海峰", "辽宁 沈阳", ["乳制品", "饮料"], 10, "158-4025-6618", "zhaohf024"),
    ("孙丽娟", "浙江 杭州", ["茶饮", "冲调食品"], 5, "135-8843-0975", "sunlj_hz"),
]

AGENTS_SECONDARY = [
    ("周永康", "江苏 南京", ["果汁", "功能饮料"], 9, "151-5182-3364", "zhouyk_nj"),
    ("吴晓东", "湖北 武汉", ["矿泉水", "茶饮料"], 11, "137-0719-5528", "wuxd027"),
    ("郑美玲", "福建 厦门", ["植物蛋白饮料"], 4, "186-5920-7741", "zhengml_xm"),
    ("黄国华", "陕西 西安", ["碳酸饮料", "果汁"], 14, "133-2904-6613", "huanggh029"),
]


def _document(title, body, site_class=""):
    return (
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        f"<title>{escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n"
        f"<body class=\"{site_class}\">\n{body}\n</body>\n</html>\n"
    )


class SiteLook:
    """What differs between the two sites' pages."""

    def __init__(self, bare_host, primary):
        self.bare_host = bare_host
        self.www_host = "www." + bare_host
        self.primary = primary
        if primary:
            self.name = "Qalmex"
            self.title = "Qalmex - 食品饮料招商代理平台"
            self.slogan = "食品饮料招商代理平台 " + bare_host.upper()
            self.home_path = "/listagentinfo.html"
            self.home_label = "代理信息"
            self.css = ""
            self.agents = AGENTS_PRIMARY
        else:
            self.name = "瑞饮网"
            self.title = "瑞饮网 - 饮料代理商平台"
            self.slogan = "饮料招商 · 代理商之家 " + bare_host.upper()
            self.home_path = "/daili/"
            self.home_label = "代理商"
            self.css = "site-b"
            self.agents = AGENTS_SECONDARY

    def url(self, path):
        return "http://" + self.www_host + path

    @property
    def home_url(self):
        return self.url(self.home_path)


def _frame(site, other, member, title, content, side="", active="home"):
    if member:
        state = (f"<span id=\"login-state\" data-member=\"{escape(member)}\">"
                 f"欢迎，{escape(member)}</span>"
                 f"<a id=\"link-logout\" href=\"{site.url('/logout')}\">退出</a>")
    else:
        state = (f"<span id=\"login-state\" data-member=\"\">您好，请登录</span>"
                 f"<a id=\"link-login\" href=\"{site.url('/login')}\">登录</a>"
                 f"<a href=\"{site.url('/login')}\">免费注册</a>")

    def on(name):
        return " class=\"on\"" if name == active else ""

    body = f"""
<div class="top"><div class="wrap">
  <div>{escape(site.title)}</div>
  <div>{state}<a id="link-other-site" href="{other.home_url}">{escape(other.name)}</a></div>
</div></div>
<div class="head"><div class="wrap">
  <div class="logo">{escape(site.name)}<small>{escape(site.slogan)}</small></div>
  <div class="hotline">招商热线<b>400-61-73520</b></div>
</div></div>
<div class="nav"><div class="wrap">
  <a href="{site.home_url}"{on("home")}>{escape(site.home_label)}</a>
  <a href="{site.url('/agent/1.html')}"{on("agent")}>招商项目</a>
  <a href="{site.url('/login')}"{on("login")}>会员中心</a>
  <a href="{other.home_url}">{escape(other.name)}</a>
</div></div>
<div class="wrap main">
  <div class="content">{content}</div>
  <div class="side">{side}</div>
</div>
<div class="foot">{escape(site.bare_host.upper())} 版权所有 · 客服电话 400-61-73520(免费)</div>
"""
    return _document(f"{title} - {site.title}", body, site.css)


def _links_box(site, other):
    popup = site.url("/popup.html")
    return f"""
<div class="box"><h2>常用链接</h2><div class="in">
  <div><a id="link-other-site-home" href="{other.home_url}">访问{escape(other.name)}</a></div>
  <div><a id="link-new-tab" href="{site.url('/agent/2.html')}" target="_blank">新窗口查看项目</a></div>
  <div><a id="link-popup" href="javascript:void(0)"
     onclick="window.open('{popup}', 'x', 'width=400,height=300'); return false;">在线客服</a></div>
  <div><a id="link-invalid" href="http://no-such-host.invalid/">合作伙伴网站</a></div>
  <div><a id="link-slow" href="{site.url('/slow')}">招商数据统计</a></div>
</div></div>
"""


def home_page(site, other, member, contacts_visible):
    """The agent list page of a site."""
    rows = []
    for index, (name, region, tags, years, phone, wechat) in enumerate(site.agents, 1):
        tag_html = "".join(f"<span class=\"tag\">{escape(t)}</span>" for t in tags)
        if contacts_visible:
            contact = (f"<div>电话：<span class=\"phone\">{escape(phone)}</span></div>"
                       f"<div>微信：{escape(wechat)}</div>")
        else:
            contact = "<div class=\"locked\">电话：***-****-****</div>"
        rows.append(f"""
<div class="agent">
  <div><h3><a href="{site.url(f'/agent/{index}.html')}">{escape(name)}</a>
    <span class="meta">{escape(region)}</span></h3>
    <div>{tag_html}<span class="meta">从业 {years} 年</span></div></div>
  <div class="contact">{contact}</div>
</div>""")
    if contacts_visible:
        gate = "<div id=\"contacts\" data-visible=\"1\">"
    else:
        hint = "绑定客户端后可查看代理联系方式"
        if not member:
            hint += "（请先登录）"
        gate = (f"<div class=\"notice\" id=\"contact-notice\">{hint}</div>"
                "<div id=\"contacts\" data-visible=\"0\">")
    content = (f"{gate}<div class=\"box\"><h2>最新{escape(site.home_label)}</h2>"
               f"{''.join(rows)}</div></div>")
    side = _links_box(site, other) + """
<div class="box"><h2>代理须知</h2><div class="in">
  会员登录并绑定客户端后，可直接查看代理商的联系电话和微信。
</div></div>"""
    return _frame(site, other, member, site.home_label, content, side)


def agent_page(site, other, member, index):
    name, region, tags, years, _phone, _wechat = site.agents[index - 1]
    content = f"""
<div class="box"><h2>{escape(name)} · {escape(region)}</h2><div class="in">
  <p>代理品类：{escape('、'.join(tags))}</p>
  <p>从业年限：{years} 年</p>
  <p>联系方式请在代理列表中查看。</p>
  <p><a href="{site.home_url}">返回{escape(site.home_label)}</a></p>
</div></div>"""
    return _frame(site, other, member, name, content, _links_box(site, other), "agent")


def login_page(site, other, member, error="", next_path=""):
    message = f"<p class=\"error\" id=\"login-error\">{escape(error)}</p>" if error else ""
    content = f"""
<div class="box"><h2>会员登录</h2><div class="in">
{message}
<form id="login-form" method="post" action="{site.url('/login')}">
  <input type="hidden" name="next" value="{escape(next_path)}">
  <p><label for="username">用户名</label>
     <input type="text" id="username" name="username" autocomplete="off"></p>
  <p><label for="password">密码</label>
     <input type="password" id="password" name="password"></p>
  <p><label></label><button type="submit" id="login-submit">登 录</button></p>
</form>
</div></div>"""
    return _frame(site, other, member, "会员登录", content, _links_box(site, other), "login")


def popup_page(site):
    body = f"""
<div style="padding:16px">
  <div class="logo" style="font-size:20px">{escape(site.name)} 在线客服</div>
  <p>客服热线：400-61-73520(免费)</p>
  <p>工作时间：周一至周六 8:30-17:30</p>
</div>"""
    return _document(f"在线客服 - {site.title}", body, site.css)


def slow_page(site, seconds):
    body = f"""
<div class="wrap" style="padding:20px">
  <div class="box"><h2>招商数据统计</h2><div class="in">
    统计数据已生成（用时 {seconds} 秒）。
    <p><a href="{site.home_url}">返回首页</a></p>
  </div></div>
</div>"""
    return _document(f"招商数据统计 - {site.title}", body, site.css)


def not_found_page(site, path):
    body = f"""
<div class="wrap" style="padding:40px 0">
  <div class="box"><h2>404 页面不存在</h2><div class="in">
    您访问的页面 {escape(path)} 不存在或已被删除。
    <p><a href="{site.home_url}">返回首页</a></p>
  </div></div>
</div>"""
    return _document("页面不存在", body, site.css)


def bad_gateway_page(host):
    body = f"""
<div class="wrap" style="padding:40px 0">
  <div class="box"><h2>502 Bad Gateway</h2><div class="in">
    无法连接到 {escape(host or '(无主机)')}。
  </div></div>
</div>"""
    return _document("502 Bad Gateway", body)


def error_page(code, text):
    body = f"<div class=\"wrap\" style=\"padding:40px 0\"><h2>{code} {escape(text)}</h2></div>"
    return _document(f"{code} {text}", body)
