#!/usr/bin/python3
"""What a screen reader reads of both programs: the accessibility tree over AT-SPI.

Run inside a private D-Bus session on an X server (CMake runs it as
`dbus-run-session -- xvfb-run -a python3 atspi_test.py ...`). The stand-in portal serves both
programs over loopback; each program runs as a real process in a program folder of its own with
Qt's AT-SPI bridge on. The test reads the tree as Orca would (pyatspi) and checks that every
interactive control that is shown has a name, the role and states it should have, and can take
the keyboard focus; the updater's dialog in each state it reaches (the offer, the download, the
failure dialog, up to date) and its network-error box; the client's window, and its find bar
opened with Ctrl+F.

    atspi_test.py --client QLClient --updater update --portal portal.py [--slowdown N]
                  [--language zh|en]
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi

ARGS = None

# Roles a user acts on: each must have a name.
INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_LINK, pyatspi.ROLE_MENU_ITEM,
}


def bound(seconds):
    return seconds * ARGS.slowdown


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + bound(seconds)
    while time.monotonic() < deadline:
        try:
            found = condition()
        except Exception:  # the tree changes while it is read
            found = None
        if found:
            return found
        time.sleep(0.2)
    raise AssertionError(f'not seen within {bound(seconds)} s: {what}')


def walk(node, depth=0):
    """Every accessible object below `node` (itself included), depth first."""
    if node is None or depth > 60:
        return
    yield node
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def type_keys(window_name, keys):
    """Gives the X window named `window_name` the keyboard focus (there is no window manager to
    do it) and types `keys` (xdotool's names: "ctrl+f") through the X server."""
    windows = wait_for(lambda: subprocess.run(
        ['xdotool', 'search', '--onlyvisible', '--name', window_name], capture_output=True,
        text=True).stdout.split(), 30, 'the window ' + window_name)
    subprocess.run(['xdotool', 'windowfocus', '--sync', windows[0]], check=True,
                   timeout=bound(30))
    subprocess.run(['xdotool', 'key', '--clearmodifiers', keys], check=True, timeout=bound(30))


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == name:
            return app
    return None


def controls(app):
    """(role, name, description, states, node) of every shown interactive control."""
    found = []
    for node in walk(app):
        try:
            if node.getRole() in INTERACTIVE and showing(node):
                found.append((node.getRole(), node.name, node.description, node.getState(), node))
        except Exception:
            continue
    return found


def by_name(app, name, role=None):
    for found_role, found_name, _, _, node in controls(app):
        if found_name == name and (role is None or found_role == role):
            return node
    return None


class Portal:
    """The stand-in portal on a free loopback port, with its state folder."""

    def __init__(self, root, offered, package=None, options=None):
        self.state = os.path.join(root, 'portal-state')
        os.makedirs(os.path.join(self.state, 'packages'))
        size = 0
        name = 'QLClient-%s.zip' % offered
        if package is not None:
            with open(os.path.join(self.state, 'packages', name), 'wb') as f:
                f.write(package)
            size = len(package)
        answer = {'state': 1, 'data': [{
            'num': offered, 'explain': '1. 优化代理信息列表的显示速度\n2. 修复绑定问题',
            'path': 'http://www.qalmex.com/download/' + name, 'size': size, 'force': '0'}]}
        with open(os.path.join(self.state, 'version.json'), 'w') as f:
            json.dump(answer, f, ensure_ascii=False)
        with open(os.path.join(self.state, 'options.json'), 'w') as f:
            json.dump(options or {}, f)
        self.process = subprocess.Popen(
            [sys.executable, ARGS.portal, '--port', '0', '--state', self.state, '--watch-stdin'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != 'PORT':
            raise AssertionError('the stand-in portal did not start')
        self.port = int(line[1])

    def stop(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait(timeout=bound(30))


class Program:
    """One of the programs, started in a program folder of its own."""

    def __init__(self, root, program, portal, version):
        self.folder = os.path.join(root, 'program')
        os.makedirs(self.folder)
        for source in (ARGS.client, ARGS.updater):
            shutil.copy2(source, self.folder)
        with open(os.path.join(self.folder, 'config.nxdata'), 'w') as f:
            f.write('{"updata":"%s"}' % version)
        env = dict(os.environ)
        env.update({
            'http_proxy': 'http://127.0.0.1:%d' % portal.port, 'no_proxy': '.invalid',
            'QT_LINUX_ACCESSIBILITY_ALWAYS_ON': '1', 'QT_ACCESSIBILITY': '1',
            'QTWEBENGINE_DISABLE_SANDBOX': '1', 'QT_QPA_PLATFORM': 'xcb',
            'LANG': 'en_US.UTF-8' if ARGS.language == 'en' else 'zh_CN.UTF-8',
            'LC_ALL': 'en_US.UTF-8' if ARGS.language == 'en' else 'zh_CN.UTF-8',
        })
        self.process = subprocess.Popen([os.path.join(self.folder, os.path.basename(program))],
                                        cwd=self.folder, env=env, start_new_session=True)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=bound(30))
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


class AtspiTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='ql_atspi')
        self.portal = None
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        if self.portal:
            self.portal.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, program, app_name, version='1.3', offered='1.3', package=None,
              options=None):
        self.portal = Portal(self.root, offered, package, options)
        self.program = Program(self.root, program, self.portal, version)
        return wait_for(lambda: application(app_name), 60, 'the application ' + app_name)

    def expect_all_named(self, app, where):
        found = controls(app)
        self.assertTrue(found, f'{where}: no control at all')
        unnamed = [pyatspi.Accessible.getRoleName(node) for role, name, _, _, node in found
                   if not name]
        self.assertEqual(unnamed, [], f'{where}: controls without a name')
        return found

    def expect_control(self, app, name, role, focusable=True, description=None, where=''):
        node = wait_for(lambda: by_name(app, name, role), 30, f'{where}: {name!r}')
        states = node.getState()
        if focusable:
            self.assertTrue(states.contains(pyatspi.STATE_FOCUSABLE), f'{where}: {name} focusable')
        if description is not None:
            self.assertIn(description, node.description, f'{where}: description of {name}')
        return node

    def text(self, zh, en):
        return en if ARGS.language == 'en' else zh

    # --- the client ------------------------------------------------------------------------

    def test_client_window(self):
        app = self.start(ARGS.client, 'QLClient')
        where = 'client window'
        self.expect_control(app, self.text('后退', 'Back'), pyatspi.ROLE_PUSH_BUTTON, where=where)
        self.expect_control(app, self.text('前进', 'Forward'), pyatspi.ROLE_PUSH_BUTTON,
                            where=where)
        self.expect_control(app, self.text('主站首页', 'Home page of the main site'),
                            pyatspi.ROLE_PUSH_BUTTON, description='www.qalmex.com', where=where)
        self.expect_control(app, self.text('姊妹站首页', 'Home page of the sister site'),
                            pyatspi.ROLE_PUSH_BUTTON, description='www.ruivin.com', where=where)
        self.expect_control(app, self.text('地址栏', 'Address bar'), None, where=where)
        self.expect_control(app, self.text('转到', 'Go'), pyatspi.ROLE_PUSH_BUTTON, where=where)
        bind = self.expect_control(app, self.text('绑定本机', 'Bind this computer'),
                                   pyatspi.ROLE_PUSH_BUTTON, where=where)
        self.assertIn(self.text('尚未绑定', 'not bound'), bind.description)
        # The history buttons without history: disabled (not sensitive), and said so.
        back = by_name(app, self.text('后退', 'Back'), pyatspi.ROLE_PUSH_BUTTON)
        self.assertFalse(back.getState().contains(pyatspi.STATE_SENSITIVE))
        self.expect_all_named(app, where)

        # Ctrl+F, typed on the keyboard in the window: the find bar opens with the focus in its
        # text, and its buttons are named and can take the focus.
        type_keys('^Qalmex - ', 'ctrl+f')
        where = 'client find bar'
        find_text = self.expect_control(app, self.text('查找内容', 'Text to find'), None,
                                        where=where)
        wait_for(lambda: find_text.getState().contains(pyatspi.STATE_FOCUSED), 30,
                 'the focus in the find text')
        self.assertIn(find_text.getRole(), (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
        for zh, en in (('上一项', 'Previous match'), ('下一项', 'Next match'),
                       ('关闭查找栏', 'Close the find bar')):
            self.expect_control(app, self.text(zh, en), pyatspi.ROLE_PUSH_BUTTON, where=where)
        self.expect_all_named(app, where)

    # --- the updater -----------------------------------------------------------------------

    def package(self):
        return b'PK\x05\x06' + bytes(18) + b'not a real package' * 20000

    def test_updater_offer_download_and_failure(self):
        app = self.start(ARGS.updater, 'update', offered='1.4', package=self.package(),
                         options={'download': {'chunk': 4096, 'pause_ms': 50}})
        where = 'updater: offer'
        install = self.expect_control(app, self.text('下载并安装', 'Download and install'),
                                      pyatspi.ROLE_PUSH_BUTTON, where=where)
        self.expect_control(app, self.text('下次更新', 'Later'), pyatspi.ROLE_PUSH_BUTTON,
                            where=where)
        self.expect_control(app, self.text('新版特性', "What's new"), None, where=where)
        self.expect_all_named(app, where)

        # Pressed the way a screen reader presses it: the download, with the bar's value.
        action = install.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn('Press', names)
        action.doAction(names.index('Press'))
        where = 'updater: download'
        progress = self.expect_control(app, self.text('更新进度', 'Update progress'),
                                       pyatspi.ROLE_PROGRESS_BAR, focusable=False, where=where)
        value = progress.queryValue()
        self.assertEqual(value.maximumValue, 100)
        wait_for(lambda: value.currentValue > 0, 60, 'the bar moves')
        self.expect_all_named(app, where)

        # Not an archive: the failure dialog with the site link, "详细信息" and its close button.
        where = 'updater: failure dialog'
        details = self.expect_control(app, self.text('详细信息', 'Details'),
                                      pyatspi.ROLE_CHECK_BOX, where=where)
        self.expect_control(app, 'http://www.qalmex.com/', pyatspi.ROLE_PUSH_BUTTON, where=where)
        self.expect_control(app, self.text('关闭', 'Close'), pyatspi.ROLE_PUSH_BUTTON, where=where)
        self.assertFalse(details.getState().contains(pyatspi.STATE_CHECKED))
        details.queryAction().doAction(0)
        wait_for(lambda: details.getState().contains(pyatspi.STATE_CHECKED), 30,
                 'the details shown')
        self.expect_all_named(app, where)

    def test_updater_up_to_date_has_a_reachable_close_button(self):
        app = self.start(ARGS.updater, 'update', offered='1.3')
        where = 'updater: up to date'
        self.expect_control(app, self.text('关闭', 'Close'), pyatspi.ROLE_PUSH_BUTTON,
                            where=where)
        self.expect_control(app, self.text('下次更新', 'Later'), pyatspi.ROLE_PUSH_BUTTON,
                            where=where)
        self.expect_all_named(app, where)

    def test_updater_network_error_box(self):
        app = self.start(ARGS.updater, 'update', offered='1.4',
                         options={'version': {'status': 500}})
        where = 'updater: network-error box'
        wait_for(lambda: any(node.getRole() == pyatspi.ROLE_ALERT or
                             node.getRole() == pyatspi.ROLE_DIALOG
                             for node in walk(app) if showing(node)), 60, 'the box')
        self.expect_control(app, self.text('确定', 'OK'), pyatspi.ROLE_PUSH_BUTTON, where=where)
        self.expect_control(app, self.text('详细信息', 'Details'), pyatspi.ROLE_PUSH_BUTTON,
                            description=self.text('显示或隐藏技术细节',
                                                  'Shows or hides the technical details'),
                            where=where)
        self.expect_all_named(app, where)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--client', required=True)
    parser.add_argument('--updater', required=True)
    parser.add_argument('--portal', required=True)
    parser.add_argument('--slowdown', type=int, default=1)
    parser.add_argument('--language', choices=['zh', 'en'], default='zh')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
