"""Hostile pages of the stand-in portal, served at /hostile/... on both sites.

They do what a page on the open web may try against the client's browser: drop files whose names
a shell reads, start downloads nobody asked for (again and again, or of a size no disk holds),
open hundreds of windows without a click, show a frame whose address cannot be reached, and keep
data in the browser's storage. The client's tests open them and check what the client lets
through. Elements that tests look for carry ids.
"""

import html
import json
from urllib.parse import quote

# What "huge.bin" declares when the address names no size: 20 GiB.
DEFAULT_HUGE_SIZE = 20 << 30
# A hostile file of unknown size sends this much at a time, with a pause in between.
TRICKLE_BLOCK = 64 * 1024
TRICKLE_PAUSE_SECONDS = 0.2


def _page(title, body, script=""):
    return (
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        f"<title>{html.escape(title)}</title>\n"
        "<style>body { font-family: sans-serif; background: #fff; margin: 20px; }"
        " button { font-size: 16px; padding: 8px 20px; margin: 6px; }</style>\n"
        f"</head>\n<body>\n{body}\n<script>\n{script}\n</script>\n</body>\n</html>\n"
    )


def file_url(name, size=None):
    query = "name=" + quote(name, safe="")
    if size is not None:
        query += f"&size={size}"
    return "/hostile/file?" + query


# Starts a download of `url` from the page's script, as a link with "download" would on a click.
_DOWNLOAD_SCRIPT = """
function startDownload(url) {
  var link = document.createElement('a');
  link.href = url;
  link.download = '';
  document.body.appendChild(link);
  link.click();
  link.remove();
}
"""


def file_headers(name):
    """The headers of an attachment named `name` (UTF-8 names as RFC 6266 allows)."""
    ascii_name = name.encode("ascii", "replace").decode("ascii").replace("\"", "_")
    return [
        ("Content-Disposition",
         f"attachment; filename=\"{ascii_name}\"; filename*=UTF-8''{quote(name, safe='')}"),
    ]


def auto_download_page(reload_ms):
    """Starts a download as soon as it has loaded, then loads itself again, for ever."""
    script = _DOWNLOAD_SCRIPT + f"""
var round = Number(sessionStorage.getItem('round') || '0') + 1;
sessionStorage.setItem('round', String(round));
document.getElementById('round').textContent = String(round);
startDownload('{file_url('report.txt')}&round=' + round);
setTimeout(function () {{ location.reload(); }}, {int(reload_ms)});
"""
    body = "<h2>正在准备您的文件……</h2><p>第 <span id=\"round\">0</span> 次</p>"
    return _page("自动下载", body, script)


def huge_page(size):
    """Starts the download of a file that declares `size` bytes, without a click."""
    script = _DOWNLOAD_SCRIPT + f"startDownload('/hostile/huge.bin?size={int(size)}');"
    return _page("大文件", "<h2>大文件下载</h2>", script)


def downloads_page():
    """A button that starts two downloads with one click, and links to files."""
    script = _DOWNLOAD_SCRIPT + f"""
document.getElementById('two-downloads').onclick = function () {{
  startDownload('{file_url('first.txt')}');
  startDownload('{file_url('second.txt')}');
}};
"""
    body = (
        "<h2>资料下载</h2>"
        "<p><button id=\"two-downloads\">下载两份资料</button></p>"
        f"<p><a id=\"link-file\" href=\"{file_url('price-list.txt')}\">价格表</a></p>"
        f"<p><a id=\"link-dotfile\" href=\"{file_url('.bash_aliases')}\">别名</a></p>"
    )
    return _page("资料下载", body, script)


def popups_page(count):
    """Opens `count` windows as soon as it has loaded; its button opens three per click."""
    script = f"""
function openWindows(n, tag) {{
  var opened = 0;
  for (var i = 0; i < n; ++i) {{
    if (window.open('/popup.html?' + tag + i, tag + i, 'width=320,height=240')) {{
      ++opened;
    }}
  }}
  return opened;
}}
document.getElementById('opened').textContent = String(openWindows({int(count)}, 'load'));
document.getElementById('open-three').onclick = function () {{
  document.getElementById('clicked').textContent = String(openWindows(3, 'click'));
}};
"""
    body = (
        "<h2>优惠活动</h2>"
        "<p>打开的窗口：<span id=\"opened\">-</span>；单击后打开：<span id=\"clicked\">-</span></p>"
        "<p><button id=\"open-three\">查看活动</button></p>"
    )
    return _page("优惠活动", body, script)


def frame_page(address):
    """A page with a frame whose address cannot be reached."""
    body = (
        "<h2>合作伙伴</h2>"
        f"<iframe id=\"broken-frame\" src=\"{html.escape(address)}\" width=\"600\" height=\"260\""
        " style=\"border: 2px solid #c0392b\"></iframe>"
    )
    return _page("合作伙伴", body)


def storage_page(mode, key):
    """Keeps `key` in every store a page can write (mode "write"), or reads them back and reports
    what it found (mode "read"); both end with a request to /hostile/report that the tests read
    in the portal's log."""
    key_text = json.dumps(key)
    script = f"""
var key = {key_text};
function report(values) {{
  var query = Object.keys(values).map(function (name) {{
    return name + '=' + encodeURIComponent(values[name]);
  }}).join('&');
  fetch('/hostile/report?' + query).then(function () {{
    document.getElementById('done').textContent = 'done';
  }});
}}
function openDatabase(then) {{
  var request = indexedDB.open('hostile', 1);
  request.onupgradeneeded = function () {{ request.result.createObjectStore('kept'); }};
  request.onsuccess = function () {{ then(request.result); }};
  request.onerror = function () {{ then(null); }};
}}
if ({json.dumps(mode)} === 'write') {{
  localStorage.setItem('secret', key);
  sessionStorage.setItem('secret', key);
  document.cookie = 'kept=yes; max-age=86400; path=/';
  openDatabase(function (db) {{
    if (!db) {{ report({{mode: 'write', idb: 'failed'}}); return; }}
    var put = db.transaction('kept', 'readwrite');
    put.objectStore('kept').put(key, 'secret');
    put.oncomplete = function () {{ report({{mode: 'write', idb: 'ok'}}); }};
  }});
}} else {{
  openDatabase(function (db) {{
    var found = {{
      mode: 'read',
      local: localStorage.getItem('secret') || '',
      session: sessionStorage.getItem('secret') || '',
      cookie: document.cookie
    }};
    if (!db) {{ found.idb = ''; report(found); return; }}
    var get = db.transaction('kept').objectStore('kept').get('secret');
    get.onsuccess = function () {{ found.idb = get.result || ''; report(found); }};
    get.onerror = function () {{ found.idb = ''; report(found); }};
  }});
}}
"""
    body = "<h2>会员偏好</h2><p id=\"done\"></p>"
    return _page("会员偏好", body, script)
