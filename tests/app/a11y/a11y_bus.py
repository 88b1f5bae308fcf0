"""Drives the app as a screen reader on Linux does: through the accessibility bus (AT-SPI over D-Bus).

A test runs inside an X server and a session bus of its own, e.g.
    xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- /usr/bin/python3 tests/app/a11y/x_test.py --app APP
and opens the app with `with AppOnBus(app) as bus:` (or `bus_test_main`, below): the accessibility bus
launcher starts, then the app with folders of its own (HOME and XDG_*, removed afterwards) and Qt's bridge
switched on; whatever happens, both are ended when the block ends. Reading walks the app's tree on the
bus (each accessible with its role, name, description, states, value, actions and extents), so what a
test sees is what Orca would see, not what Qt's interfaces hold. Needs python3-gi, gir1.2-glib-2.0,
at-spi2-core, dbus and xdotool (keys); libX11 closes the window.

Alone, it prints what a screen reader finds on the Live page:
    xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- /usr/bin/python3 a11y_bus.py --app APP
"""
import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from gi.repository import Gio, GLib

BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher'
REGISTRY_ROOT = ('org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/root')
CALL_TIMEOUT_MS = 5000

# AtspiStateType: the bit of each state in the two words GetState answers.
STATE_NAMES = (
    'invalid', 'active', 'armed', 'busy', 'checked', 'collapsed', 'defunct', 'editable', 'enabled', 'expandable',
    'expanded', 'focusable', 'focused', 'has-tooltip', 'horizontal', 'iconified', 'modal', 'multi-line',
    'multiselectable', 'opaque', 'pressed', 'resizable', 'selectable', 'selected', 'sensitive', 'showing',
    'single-line', 'stale', 'transient', 'vertical', 'visible', 'manages-descendants', 'indeterminate', 'required',
    'truncated', 'animated', 'invalid-entry', 'supports-autocompletion', 'selectable-text', 'is-default', 'visited',
    'checkable', 'has-popup', 'read-only')


class BusError(AssertionError):
    """What a test expected of the bus did not come about (a missing accessible or action, a time-out)."""


def _states(words):
    found = set()
    for w, word in enumerate(words):
        for bit in range(32):
            i = w * 32 + bit
            if word & (1 << bit) and i < len(STATE_NAMES):
                found.add(STATE_NAMES[i])
    return frozenset(found)


class Node:
    """One accessible as read from the bus at one moment; `bus.read(node)` reads it again."""

    def __init__(self, bus, address, depth):
        self.bus, self.address, self.depth = bus, address, depth
        self.role = bus._call(address, 'org.a11y.atspi.Accessible', 'GetRoleName', None, '(s)')[0]
        self.name = (bus._prop(address, 'org.a11y.atspi.Accessible', 'Name') or '')
        self.description = (bus._prop(address, 'org.a11y.atspi.Accessible', 'Description', '') or '')
        self.states = _states(bus._call(address, 'org.a11y.atspi.Accessible', 'GetState', None, '(au)', [0])[0])
        self.interfaces = frozenset(bus._call(address, 'org.a11y.atspi.Accessible', 'GetInterfaces', None, '(as)',
                                              [[]])[0])
        self.extents = tuple(bus._call(address, 'org.a11y.atspi.Component', 'GetExtents', GLib.Variant('(u)', (0,)),
                                       '((iiii))', [(0, 0, 0, 0)])[0]) \
            if 'org.a11y.atspi.Component' in self.interfaces else (0, 0, 0, 0)
        self.actions = [a[0] for a in bus._call(address, 'org.a11y.atspi.Action', 'GetActions', None, '(a(sss))',
                                                [[]])[0]] if 'org.a11y.atspi.Action' in self.interfaces else []
        self.value = None  # (current, minimum, maximum) through the value interface
        if 'org.a11y.atspi.Value' in self.interfaces:
            self.value = tuple(bus._prop(address, 'org.a11y.atspi.Value', p, None)
                               for p in ('CurrentValue', 'MinimumValue', 'MaximumValue'))
        self.text = None  # the whole text, through the text interface
        if 'org.a11y.atspi.Text' in self.interfaces:
            self.text = bus._call(address, 'org.a11y.atspi.Text', 'GetText', GLib.Variant('(ii)', (0, -1)), '(s)',
                                  [None])[0]

    @property
    def showing(self):
        """On screen: Qt gives an accessible that is not drawn no extent."""
        return 'showing' in self.states and self.extents[2] > 0 and self.extents[3] > 0

    @property
    def checked(self):
        return 'checked' in self.states

    @property
    def centre(self):
        x, y, w, h = self.extents
        return x + w // 2, y + h // 2

    def do(self, action):
        """Does the action named `action` (a screen reader's activate); BusError when it has none such."""
        if action not in self.actions:
            raise BusError('%s offers no action "%s" (it offers %s)' % (self, action, self.actions))
        done = self.bus._call(self.address, 'org.a11y.atspi.Action', 'DoAction',
                              GLib.Variant('(i)', (self.actions.index(action),)), '(b)')[0]
        if not done:
            raise BusError('%s refused the action "%s"' % (self, action))

    def __repr__(self):
        return '%s "%s"' % (self.role, self.name)

    def line(self):
        value = '' if self.value is None else ' value=%g [%g..%g]' % tuple(v if v is not None else 0 for v in self.value)
        return '%s%s\t"%s"\t%s\t%s%s\tactions=%s\tdescription="%s"' % (
            '  ' * self.depth, self.role, self.name.replace('\n', ' '), '%d %d %d %d' % self.extents,
            ','.join(sorted(s for s in self.states if s in ('checked', 'selected', 'focused', 'checkable',
                                                              'expanded', 'collapsed', 'pressed', 'modal'))),
            value, ','.join(self.actions), self.description.replace('\n', ' '))


class AppOnBus:
    """The app under test, started on an accessibility bus of this session and read from it."""

    def __init__(self, app, args=(), start_timeout=120.0):
        self.app_path = os.path.abspath(app)
        self.args = list(args)
        self.start_timeout = start_timeout
        self.home = None
        self.app = None
        self.launcher = None
        self.log_path = None
        self._log = None
        self._bus = None
        self._app_bus_name = None
        self.window = None
        _RUNNING.append(self)

    # --- starting and stopping -------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()
        return False

    def start(self):
        if not os.environ.get('DBUS_SESSION_BUS_ADDRESS') or not os.environ.get('DISPLAY'):
            raise BusError('run under xvfb-run and dbus-run-session (see a11y_bus.py)')
        self.home = tempfile.mkdtemp(prefix='tavrix-a11y-')
        self.log_path = os.path.join(self.home, 'app.log')
        self._log = open(self.log_path, 'wb')
        # Its own process group, so that the bus it starts ends with it and holds no pipe of the caller's.
        self.launcher = subprocess.Popen([BUS_LAUNCHER, '--launch-immediately'], stdin=subprocess.DEVNULL,
                                         stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
        self._bus = self._wait(self._connect, 30, 'the accessibility bus')
        env = dict(os.environ)
        for var, sub in (('HOME', ''), ('XDG_CONFIG_HOME', '.config'), ('XDG_DATA_HOME', '.local/share'),
                         ('XDG_CACHE_HOME', '.cache'), ('XDG_STATE_HOME', '.local/state'), ('XDG_RUNTIME_DIR', 'run')):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[var] = path
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', QT_ACCESSIBILITY='1', QT_QPA_PLATFORM='xcb',
                   ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', 'detect_leaks=1:abort_on_error=0'),
                   UBSAN_OPTIONS=os.environ.get('UBSAN_OPTIONS', 'print_stacktrace=1:halt_on_error=1'))
        env.pop('QT_ACCESSIBILITY_DISABLED', None)
        self.app = subprocess.Popen([self.app_path] + self.args, cwd=self.home, env=env, stdin=subprocess.DEVNULL,
                                    stdout=self._log, stderr=subprocess.STDOUT, start_new_session=True)
        self._app_bus_name = self._wait(self._find_app, self.start_timeout, 'the app on the accessibility bus')

    def stop(self, timeout=60.0):
        """Closes the window as a player does and waits for the app to end; kills it past `timeout`.
        Returns the app's exit status (None when it had to be killed or never started)."""
        status = None
        if self.app and self.app.poll() is None:
            if self.window:
                try:
                    _close_window(self.window)
                except OSError:
                    pass
                try:
                    status = self.app.wait(timeout)
                except subprocess.TimeoutExpired:
                    sys.stderr.write('a11y_bus: the app did not end within %g s of its window closing\n' % timeout)
            if self.app.poll() is None:
                _kill_group(self.app)
        elif self.app:
            status = self.app.returncode
        if self.launcher:
            _kill_group(self.launcher)
        self.app = self.launcher = self._bus = None
        if self in _RUNNING:
            _RUNNING.remove(self)
        if self._log:
            self._log.close()
            self._log = None
        if self.home:
            if os.environ.get('TAVRIX_A11Y_KEEP'):
                sys.stderr.write('a11y_bus: kept %s\n' % self.home)
            else:
                shutil.rmtree(self.home, ignore_errors=True)
            self.home = None
        return status

    def log_tail(self, lines=60):
        """The app's last lines of output (it prints much): for a failure's message."""
        try:
            with open(self.log_path, 'rb') as f:
                return b'\n'.join(f.read().splitlines()[-lines:]).decode('utf-8', 'replace')
        except (OSError, TypeError):
            return ''

    # --- reading ---------------------------------------------------------------------------------------

    def nodes(self, showing=True):
        """Every accessible of the app, depth first from its root; with `showing`, those on screen only
        (a hidden parent's children are still walked: Qt reads some containers without extents)."""
        self._check_running()
        out = []
        self._walk((self._app_bus_name, '/org/a11y/atspi/accessible/root'), 0, out)
        return [n for n in out if n.showing] if showing else out

    def find_all(self, name, role=None, showing=True):
        return [n for n in self.nodes(showing) if n.name == name and (role is None or n.role == role)]

    def find(self, name, role=None, showing=True):
        """The one accessible named `name` exactly (of `role`); BusError when there is none or several."""
        found = self.find_all(name, role, showing)
        if len(found) != 1:
            raise BusError('%d accessibles named "%s"%s; on screen:\n%s' % (
                len(found), name, ' (%s)' % role if role else '', self.dump()))
        return found[0]

    def read(self, node):
        """`node` read again from the bus."""
        return Node(self, node.address, node.depth)

    def focused(self):
        """The accessible that holds the keyboard focus, or None."""
        hits = [n for n in self.nodes(showing=False) if 'focused' in n.states]
        return hits[-1] if hits else None

    def wait_for(self, name, role=None, timeout=30.0):
        """Waits until exactly one accessible on screen is named `name` (of `role`) and returns it."""
        return self.wait_until(lambda: (lambda f: f[0] if len(f) == 1 else None)(self.find_all(name, role)),
                               timeout, '"%s" on screen' % name)

    def wait_until(self, condition, timeout=30.0, what='the condition'):
        """Calls `condition` until it answers something true, which it returns; BusError after `timeout`."""
        return self._wait(condition, timeout, what, dump=True)

    def dump(self, showing=True):
        try:
            return '\n'.join(n.line() for n in self.nodes(showing))
        except (GLib.Error, BusError) as e:
            return '(not read: %s)' % e

    # --- acting ----------------------------------------------------------------------------------------

    def do(self, name, action, role=None):
        """Does `action` of the one accessible on screen named `name`."""
        node = self.find(name, role)
        node.do(action)
        return node

    def keys(self, *keys):
        """Types each key (xdotool's names: Tab, shift+Tab, Return, space, Left...) into the window that has
        the keyboard focus, as a player's keyboard does."""
        self._check_running()
        for key in keys:
            subprocess.run(['xdotool', 'key', '--clearmodifiers', key], check=True, timeout=10,
                           stdout=subprocess.DEVNULL)

    # --- the bus ---------------------------------------------------------------------------------------

    def _connect(self):
        try:
            session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            address = session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress', None,
                                        GLib.VariantType('(s)'), Gio.DBusCallFlags.NO_AUTO_START, 2000,
                                        None).unpack()[0]
            return Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        except GLib.Error:
            return None

    def _find_app(self):
        """The app's own connection on the bus, once its window is read there."""
        self._check_running()
        try:
            apps = self._call(REGISTRY_ROOT, 'org.a11y.atspi.Accessible', 'GetChildren', None, '(a(so))')[0]
        except GLib.Error:
            return None
        for name, _path in apps:
            try:
                pid = self._bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                          'GetConnectionUnixProcessID', GLib.Variant('(s)', (name,)),
                                          GLib.VariantType('(u)'), 0, CALL_TIMEOUT_MS, None).unpack()[0]
            except GLib.Error:
                continue
            if pid != self.app.pid:
                continue
            try:
                windows = self._call((name, '/org/a11y/atspi/accessible/root'), 'org.a11y.atspi.Accessible',
                                     'GetChildren', None, '(a(so))')[0]
            except GLib.Error:
                return None
            if not windows:
                return None
            self.window = self.window or _x_window_of(self.app.pid)
            return name if self.window else None
        return None

    def _walk(self, address, depth, out):
        try:
            node = Node(self, address, depth)
        except GLib.Error:
            return  # gone while read
        out.append(node)
        if depth > 60:
            return
        for child in self._call(address, 'org.a11y.atspi.Accessible', 'GetChildren', None, '(a(so))', [[]])[0]:
            self._walk(tuple(child), depth + 1, out)

    def _call(self, address, interface, method, args, reply, fallback=None):
        """A method call on the accessible at `address`; with `fallback`, its answer on an error."""
        try:
            return self._bus.call_sync(address[0], address[1], interface, method, args,
                                       GLib.VariantType(reply) if reply else None, 0, CALL_TIMEOUT_MS, None).unpack()
        except GLib.Error:
            if fallback is None:
                raise
            return fallback

    def _prop(self, address, interface, name, *fallback):
        """A property of the accessible at `address`; with a fallback, that on an error."""
        try:
            return self._call(address, 'org.freedesktop.DBus.Properties', 'Get', GLib.Variant('(ss)', (interface, name)),
                              '(v)')[0]
        except GLib.Error:
            if not fallback:
                raise
            return fallback[0]

    def _check_running(self):
        if self.app is not None and self.app.poll() is not None:
            raise BusError('the app ended (status %s); its last output:\n%s' % (self.app.returncode, self.log_tail()))

    def _wait(self, condition, timeout, what, dump=False):
        end = time.monotonic() + timeout
        while True:
            try:
                found = condition()
            except GLib.Error:
                found = None
            if found:
                return found
            if time.monotonic() > end:
                raise BusError('no %s within %g s%s' % (what, timeout, ('; on screen:\n' + self.dump()) if dump else ''))
            time.sleep(0.2)


_RUNNING = []  # sessions not stopped yet: ended by a signal that ends the test


def _end_on_signal(signum, _frame):
    for session in list(_RUNNING):
        for process in (session.app, session.launcher):
            if process and process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
        if session.home:
            shutil.rmtree(session.home, ignore_errors=True)
    os._exit(128 + signum)


def _kill_group(process, grace=5.0):
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(grace)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        process.wait()


def _x_window_of(pid):
    """The app's top window (the one that holds its pid and a name), or None."""
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid), '--name', '.'],
                           capture_output=True, text=True, timeout=10)
    ids = found.stdout.split()
    return int(ids[0]) if ids else None


class _XClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5), ('pad', ctypes.c_long * 12)]


def _close_window(window):
    """Asks the window to close (WM_DELETE_WINDOW), as a window manager's close button does."""
    x = ctypes.cdll.LoadLibrary('libX11.so.6')
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise OSError('no X display')
    try:
        event = _XClientMessage(type=33, send_event=1, window=window,  # ClientMessage
                                message_type=x.XInternAtom(display, b'WM_PROTOCOLS', 0), format=32)
        event.data[0] = x.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
        x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x.XFlush(display)
    finally:
        x.XCloseDisplay(display)


# --- tests -------------------------------------------------------------------------------------------------


class BusTestCase(unittest.TestCase):
    """One app start for the whole file: each test method reads and drives the same app, in the order of
    their names. `self.bus` is the AppOnBus; the app must end cleanly (status 0) after the last test."""

    app_path = None
    bus = None

    @classmethod
    def setUpClass(cls):
        cls.bus = AppOnBus(cls.app_path)
        cls.bus.__enter__()
        try:
            cls.bus.wait_for('Live', timeout=cls.bus.start_timeout)
        except BaseException:
            cls.bus.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.bus:
            tail = cls.bus.log_tail()
            status = cls.bus.stop()
            cls.bus = None
            if status != 0:
                raise BusError('the app did not end cleanly (status %s); its last output:\n%s' % (status, tail))


class KeyboardBusTestCase(BusTestCase):
    """A bus test that drives the app from the keyboard: the window is given the X focus once Live shows."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus.wait_for('EDIT')
        cls.give_window_the_keyboard()

    @classmethod
    def give_window_the_keyboard(cls):
        # Xvfb runs no window manager: the X focus is handed to the window as a manager would on a click
        # or after a closed sheet.
        subprocess.run(['xdotool', 'windowfocus', '--sync', str(cls.bus.window)], check=True, timeout=10,
                       stdout=subprocess.DEVNULL)

    def focused_name(self):
        node = self.bus.focused()
        return node.name if node else None

    # A key moves the focus at once: a short wait, so that a page without keyboard reach fails soon.
    def wait_focus_on(self, name):
        return self.bus.wait_until(lambda: self.focused_name() == name, timeout=10,
                                   what='the focus on "%s" (from "%s")' % (name, self.focused_name()))


def bus_test_main():
    """The entry of a bus test file: `--app PATH`, then unittest's own arguments."""
    parser = argparse.ArgumentParser()
    parser.add_argument('--app', required=True)
    known, rest = parser.parse_known_args()
    BusTestCase.app_path = known.app
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _end_on_signal)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    parser = argparse.ArgumentParser(description='prints what a screen reader finds on the app once it shows "Live"')
    parser.add_argument('--app', required=True)
    parser.add_argument('--all', action='store_true', help='also what is not on screen')
    options = parser.parse_args()
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _end_on_signal)
    with AppOnBus(options.app) as session:
        session.wait_for('Live', timeout=session.start_timeout)
        print(session.dump(showing=not options.all))
