#!/usr/bin/python3
"""The desktop program as a player meets it, on a private X display and session bus.

This script plays the desktop around the real program: the tray host (it owns
org.kde.StatusNotifierWatcher and reads the item and its menu over D-Bus), the file manager
(org.freedesktop.FileManager1), and the player's hands on the settings window (AT-SPI, and the
window manager's close request over X). Screenshots go to OUTPUT_DIR for a person to look at.

Usage: desktop_test.py PROGRAM OUTPUT_DIR CASE     (run.sh provides the display and the bus)
"""

import faulthandler
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Atspi, Gdk, GdkPixbuf, Gio, GLib  # noqa: E402
from Xlib import X, protocol  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402

PROGRAM, OUT, CASE = sys.argv[1:4]
VERSION = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
# A version the site can publish as newer than this program.
NEWER = ".".join(VERSION.split(".")[:-1] + [str(int(VERSION.split(".")[-1]) + 1)])


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, condition, timeout=30.0):
    """Polls; a loaded machine needs the room."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


# ---------------------------------------------------------------- the desktop's bus services

class Desktop:
    """The bus services run on a thread of their own with their own main context, so that they
    answer while the test waits in a blocking call; the accessibility library, which is not
    safe to re-enter, keeps the default context to itself."""

    def __init__(self, *services):
        self.instances = []
        ready = threading.Event()

        def run():
            context = GLib.MainContext.new()
            context.push_thread_default()
            address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            self.bus = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            self.instances = [service(self.bus) for service in services]
            ready.set()
            GLib.MainLoop(context).run()

        threading.Thread(target=run, daemon=True).start()
        check(ready.wait(30), "the desktop's bus services did not start")
        for service in self.instances:
            wait_for("the name " + service.name, lambda n=service.name: self.owned(n))

    def owned(self, name):
        answer = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                                    Gio.DBusCallFlags.NONE, 5000, None)
        return answer.unpack()[0]


WATCHER_XML = """<node><interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
  <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
  <property name='ProtocolVersion' type='i' access='read'/>
  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
</interface></node>"""

FILE_MANAGER_XML = """<node><interface name='org.freedesktop.FileManager1'>
  <method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
  <method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
  <method name='ShowItemProperties'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
</interface></node>"""


class TrayHost:
    """A notification area: takes the items that register and reads them like a panel does."""

    name = "org.kde.StatusNotifierWatcher"

    def __init__(self, bus):
        self.bus = bus
        self.items = []
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        bus.register_object("/StatusNotifierWatcher", info, self._call, self._get, None)
        self.owner = Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                                    Gio.BusNameOwnerFlags.NONE, None, None)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.items.append(item)
        invocation.return_value(None)

    def _get(self, conn, sender, path, iface, prop):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", [a + b for a, b in self.items]),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[prop]

    def _sync(self, name, path, iface, method, args, reply=None):
        return self.bus.call_sync(name, path, iface, method, args, reply and GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, 10000, None)

    def item(self):
        return wait_for("the program's tray item to register", lambda: self.items and self.items[-1], 60)

    def properties(self):
        name, path = self.item()
        answer = self._sync(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                            GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))
        return answer.unpack()[0]

    def menu(self):
        """The menu's entries: (id, label or '-', toggle state or None)."""
        name, _ = self.item()
        menu_path = self.properties()["Menu"]

        # The indicator library registers the item and exports its menu each on its own
        # connection callback, so a panel that asks at once may find no menu yet; it asks again.
        def exported():
            try:
                self._sync(name, menu_path, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)))
                return True
            except GLib.Error as error:
                if "UnknownMethod" in str(error) or "UnknownObject" in str(error):
                    return False
                raise
        wait_for("the tray menu to be exported", exported)
        layout = self._sync(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])))
        _, (_, _, children) = layout.unpack()
        entries = []
        for child_id, props, _ in children:
            if props.get("visible", True) is False:
                continue
            label = "-" if props.get("type") == "separator" else props.get("label", "")
            entries.append((child_id, label, props.get("toggle-state")))
        return entries

    def click(self, label, ends_program=False):
        name, _ = self.item()
        menu_path = self.properties()["Menu"]
        ids = [i for i, text, _ in self.menu() if text == label]
        check(ids, "no menu entry %r in %r" % (label, self.menu()))
        try:
            self._sync(name, menu_path, "com.canonical.dbusmenu", "Event",
                       GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)))
        except GLib.Error:
            # A program that ends on the click may be gone before it answers.
            if not ends_program:
                raise


class FileManager:
    """Remembers what it was asked to show."""

    name = "org.freedesktop.FileManager1"

    def __init__(self, bus):
        self.calls = []
        info = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML).interfaces[0]
        bus.register_object("/org/freedesktop/FileManager1", info, self._call, None, None)
        self.owner = Gio.bus_own_name_on_connection(bus, "org.freedesktop.FileManager1",
                                                    Gio.BusNameOwnerFlags.NONE, None, None)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        self.calls.append((method, params.unpack()[0]))
        invocation.return_value(None)


PORTAL_XML = """<node><interface name='org.freedesktop.portal.OpenURI'>
  <method name='OpenURI'><arg type='s' direction='in'/><arg type='s' direction='in'/>
    <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>
</interface></node>"""


class Portal:
    """The desktop portal, as far as opening an address in the browser goes."""

    name = "org.freedesktop.portal.Desktop"

    def __init__(self, bus):
        self.opened = []
        info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0]
        bus.register_object("/org/freedesktop/portal/desktop", info, self._call, None, None)
        self.owner = Gio.bus_own_name_on_connection(bus, self.name, Gio.BusNameOwnerFlags.NONE, None, None)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        self.opened.append(params.unpack()[1])
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/portal/desktop/request/1/t",)))


# ---------------------------------------------------------------- the program

class Program:
    def __init__(self, home, args=(), program=None, env_extra=None):
        self.home = home
        self.data = os.path.join(home, "config", "TallyhawkUploader")
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(home, "run"), LANG="C.UTF-8")
        for name in ("LC_ALL", "LC_MESSAGES", "NO_AT_BRIDGE"):
            env.pop(name, None)
        env.update(env_extra or {})
        self.output = open(os.path.join(home, "program.out"), "a")
        self.proc = subprocess.Popen([program or PROGRAM, *args], env=env, stdout=self.output, stderr=self.output)

    def log(self):
        try:
            with open(os.path.join(self.data, "uploader.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def config(self):
        with open(os.path.join(self.data, "config.toml"), encoding="utf-8") as f:
            return f.read()

    def descendants(self, command_prefix):
        """Processes under the program whose command name starts with `command_prefix`."""
        parents = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[int(entry)] = (int(stat[stat.rindex(")") + 2:].split()[1]), name)
        found = []
        for pid, (_, name) in parents.items():
            ancestor = pid
            while ancestor in parents and ancestor != self.proc.pid:
                ancestor = parents[ancestor][0]
            if ancestor == self.proc.pid and name.startswith(command_prefix):
                found.append(pid)
        return found

    def autostart_entry(self):
        return os.path.join(self.home, "config", "autostart", "TallyhawkUploader.desktop")

    def wait_exit(self, timeout=20):
        wait_for("the program to end", lambda: self.proc.poll() is not None, timeout)
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.output.close()

    def sanitizer_reports(self):
        with open(os.path.join(self.home, "program.out"), encoding="utf-8", errors="replace") as f:
            return [line for line in f if "Sanitizer" in line or "runtime error:" in line]


def make_home(config_lines, replays=("a.rec", "b.REC", "c.txt"), defaults_applied=True):
    home = tempfile.mkdtemp(prefix="tallyhawk-desktop-")
    for sub in ("config/TallyhawkUploader", "run", "PLAYBACK"):
        os.makedirs(os.path.join(home, sub), mode=0o700)
    for name in replays:
        with open(os.path.join(home, "PLAYBACK", name), "wb") as f:
            f.write(b"x" * 100)
    lines = ['api_base_url = "http://127.0.0.1:9"',  # nothing listens: the site stays out of it
             'playback_dir = "%s"' % os.path.join(home, "PLAYBACK"),
             "fresh_signin_applied = true"] + (["autostart_default_applied = true"] if defaults_applied else [])
    lines += list(config_lines)
    with open(os.path.join(home, "config/TallyhawkUploader/config.toml"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return home


# ---------------------------------------------------------------- the window, through AT-SPI

class Accessible:
    """One object on the accessibility bus, spoken to directly over D-Bus. (libatspi deadlocks
    when the window sends events while it waits for an answer.)"""

    bus = None

    def __init__(self, name, path):
        self.name, self.path = name, path

    @classmethod
    def connect(cls):
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        cls.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, iface, method, args=None):
        answer = self.bus.call_sync(self.name, self.path, "org.a11y.atspi." + iface, method, args, None,
                                    Gio.DBusCallFlags.NONE, 10000, None)
        return answer.unpack()

    def prop(self, iface, name):
        answer = self.bus.call_sync(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                                    GLib.Variant("(ss)", ("org.a11y.atspi." + iface, name)), None,
                                    Gio.DBusCallFlags.NONE, 10000, None)
        return answer.unpack()[0]

    def get_name(self):
        return self.prop("Accessible", "Name")

    def get_accessible_id(self):
        return self.prop("Accessible", "AccessibleId")

    def get_role(self):
        return self.call("Accessible", "GetRole")[0]

    def children(self):
        return [Accessible(n, p) for n, p in self.call("Accessible", "GetChildren")[0]]

    def has_state(self, state):
        bits = self.call("Accessible", "GetState")[0]
        state = int(state)
        return bool(bits[state // 32] & (1 << (state % 32)))

    def extents(self, coords):
        x, y, w, h = self.call("Component", "GetExtents", GLib.Variant("(u)", (int(coords),)))[0]
        return x, y, w, h


# The name the program's windows and its accessibility tree go by: its menu entry's.
APP_ID = "gg.tallyhawk.Uploader"


def application():
    def find():
        root = Accessible("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        for app in root.children():
            try:
                if app.get_name() == APP_ID:
                    return app
            except GLib.Error:
                pass  # an application that went away meanwhile
        return None
    return wait_for("the program on the accessibility bus", find, 60)


def showing_frames():
    """The program's windows on screen, whichever of its processes shows them (the main window
    has a process of its own)."""
    root = Accessible("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
    found = []
    for app in root.children():
        try:
            if app.get_name() != APP_ID:
                continue
            found += [f for f in app.children()
                      if f.get_role() == int(Atspi.Role.FRAME) and f.has_state(Atspi.StateType.SHOWING)]
        except GLib.Error:
            pass  # a process that went away meanwhile
    return found


def walk(acc):
    yield acc
    for child in acc.children():
        yield from walk(child)


def control(app, accessible_id):
    def find():
        for acc in walk(app):
            if acc.get_accessible_id() == accessible_id:
                return acc
        return None
    return wait_for("the control " + accessible_id, find, 20)


def frame(app):
    for child in app.children():
        if child.get_role() == int(Atspi.Role.FRAME):
            return child
    return None


def window_showing(app):
    f = frame(app)
    return f is not None and f.has_state(Atspi.StateType.SHOWING)


def text_of(acc):
    if acc.get_role() in (int(Atspi.Role.LABEL), int(Atspi.Role.PUSH_BUTTON), int(Atspi.Role.CHECK_BOX)):
        return acc.get_name()
    return acc.call("Text", "GetText", GLib.Variant("(ii)", (0, -1)))[0]


def set_text(acc, value):
    acc.call("EditableText", "SetTextContents", GLib.Variant("(s)", (value,)))


def press(acc):
    acc.call("Action", "DoAction", GLib.Variant("(i)", (0,)))


def select(acc, index):
    acc.call("Selection", "SelectChild", GLib.Variant("(i)", (index,)))


def checked(acc):
    return acc.has_state(Atspi.StateType.CHECKED)


def screenshot(app, name):
    x, y, width, height = frame(app).extents(Atspi.CoordType.SCREEN)
    time.sleep(0.3)  # let the last change paint
    root = Gdk.get_default_root_window()
    picture = Gdk.pixbuf_get_from_window(root, x, y, width, height)
    check(picture is not None, "no screenshot")
    picture.savev(os.path.join(OUT, name), "png", [], [])


def x_window(title):
    d = xdisplay.Display()
    name_atom, utf8 = d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING")
    for w in d.screen().root.query_tree().children:
        prop = w.get_full_property(name_atom, utf8)
        if prop is not None and prop.value.decode("utf-8") == title:
            return d, w
    raise Failure("no window titled %r" % title)


def close_window(title):
    """What the close box does: the window manager asks the window to close."""
    d, w = x_window(title)
    protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
    w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols,
                                              data=(32, [delete, X.CurrentTime, 0, 0, 0])))
    d.flush()


def resize_window(title, width, height):
    d, w = x_window(title)
    w.configure(width=width, height=height)
    d.flush()


# ---------------------------------------------------------------- cases

def case_tray(run):
    # Autostart's default not applied yet (as after a first start without a desktop): the desktop
    # program's first start switches it on.
    home = run.home = make_home(['api_token = "tok-desktop"', 'last_seen_version = "%s"' % VERSION],
                                defaults_applied=False)
    host, files = Desktop(TrayHost, FileManager).instances
    program = run.program = Program(home, ["--autostart"])
    props = host.properties()
    check(props["Title"] == "Tallyhawk - replay uploader", "title %r" % props["Title"])
    check(props["IconName"] == "tallyhawk-uploader", "icon %r" % props["IconName"])
    # The logo in its vector form, so that the host draws it sharp at its panel's size; the only
    # picture of that name (a bitmap beside it would be taken first).
    check(sorted(f for f in os.listdir(props["IconThemePath"]) if f.startswith("tallyhawk-uploader."))
          == ["tallyhawk-uploader.svg"], "icon files %r" % os.listdir(props["IconThemePath"]))
    icon_file = os.path.join(props["IconThemePath"], "tallyhawk-uploader.svg")
    check(os.stat(icon_file).st_mode & 0o077 == 0, "the icon file is open to other users")
    for size in (22, 48):
        icon = GdkPixbuf.Pixbuf.new_from_file_at_size(icon_file, size, size)
        check((icon.get_width(), icon.get_height(), icon.get_has_alpha()) == (size, size, True), "icon size")
        pixels = icon.get_pixels()
        stride, middle = icon.get_rowstride(), size // 2
        check(pixels[3] == 0, "the corner of the icon is not transparent")
        check(tuple(pixels[middle * stride + middle * 4:middle * stride + middle * 4 + 3]) == (255, 255, 255),
              "the swords do not cross in the middle at %d px" % size)

    labels = [(label, state) for _, label, state in host.menu()]
    expected = [("● Running", None), ("-", None), ("Open Tallyhawk", None), ("Open replay folder", None),
                ("My profile on tallyhawk.gg", None), ("-", None), ("Start at login", 1), ("Exit", None)]
    check(labels == expected, "menu %r" % labels)

    app = application()
    check(not window_showing(app), "a start by autostart, connected, showed a window")

    host.click("Open replay folder")
    folder_uri = GLib.filename_to_uri(os.path.join(home, "PLAYBACK"), None)
    wait_for("the file manager to be asked", lambda: ("ShowItems", [folder_uri]) in files.calls)

    with open(program.autostart_entry()) as f:
        entry = f.read()
    check("--autostart\n" in entry, "the entry does not start the program with --autostart: %r" % entry)
    check("\nIcon=%s\n" % APP_ID in entry, "the entry has no icon: %r" % entry)
    host.click("Start at login")
    wait_for("the autostart entry to go", lambda: not os.path.exists(program.autostart_entry()))
    wait_for("no check mark", lambda: [s for _, text, s in host.menu() if text == "Start at login"] == [0])
    host.click("Start at login")
    wait_for("the autostart entry", lambda: os.path.exists(program.autostart_entry()))
    wait_for("the check mark", lambda: [s for _, text, s in host.menu() if text == "Start at login"] == [1])

    host.click("Open Tallyhawk")
    title = wait_for("the window to appear", showing_frames)[0].get_name()
    close_window(title)
    wait_for("the close box to take the window away", lambda: not showing_frames())
    check(program.proc.poll() is None, "closing the window ended the program")

    host.click("Exit", ends_program=True)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)

    # The next login: the entry starts the program, which must leave the player's choice alone.
    host.items.clear()
    program = run.program = Program(home, ["--autostart"])
    wait_for("the menu", lambda: [s for _, text, s in host.menu() if text == "Start at login"] == [1])
    time.sleep(1)
    check(os.path.exists(program.autostart_entry()), "a start with the entry present removed it")
    check([s for _, text, s in host.menu() if text == "Start at login"] == [1], "the check mark went")
    host.click("Exit", ends_program=True)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)


def case_tray_russian(run):
    home = run.home = make_home(['language = "ru"'])
    host, = Desktop(TrayHost).instances
    program = run.program = Program(home)
    labels = [label for _, label, _ in host.menu()]
    expected = ["⚠ Нужно войти через Steam", "-", "Открыть Tallyhawk", "Открыть папку с реплеями",
                "Мой профиль на tallyhawk.gg", "-", "Запускать при входе в систему", "Выход"]
    check(labels == expected, "menu %r" % labels)

    # A second start takes over: the running copy leaves, the new one puts up its own icon.
    first = program
    program = run.program = Program(home)
    check(first.wait_exit() == 0, "the first copy's exit code %r" % first.proc.returncode)
    first.stop()
    check("a newer instance has started - quitting so it can take over" in program.log(), "no hand-over")
    wait_for("the new copy's item", lambda: len(host.items) == 2)
    host.click("Выход", ends_program=True)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)


def case_tray_folder_missing(run):
    """A Proton player whose Steam library was not found: the folder in the settings is not there.
    The tray says so, and its folder entry offers the picker instead of doing nothing."""
    home = run.home = make_home(['api_token = "tok-desktop"', 'last_seen_version = "%s"' % VERSION])
    missing = os.path.join(home, "steamapps", "compatdata", "PLAYBACK")
    config = os.path.join(home, "config/TallyhawkUploader/config.toml")
    with open(config) as f:
        text = f.read().replace(os.path.join(home, "PLAYBACK"), missing)
    with open(config, "w") as f:
        f.write(text)
    host, files = Desktop(TrayHost, FileManager).instances
    program = run.program = Program(home, ["--autostart"])
    labels = [label for _, label, _ in host.menu()]
    check(labels[0] == "⚠ Replay folder not found - choose it", "status line %r" % labels[0])
    check(labels[3] == "Choose folder...", "folder entry %r" % labels[3])
    app = application()
    host.click("Choose folder...")

    def picker():
        for acc in walk(app):
            try:
                if acc.get_name() == "Select your replay folder" and acc.has_state(Atspi.StateType.SHOWING):
                    return acc
            except GLib.Error:
                pass
        return None
    wait_for("the folder picker", picker)
    check(any(f.get_name() == "Tallyhawk Uploader - Settings" for f in showing_frames()), "no settings window")
    # Opened from its own entry, not in place of the main window: nothing to explain.
    check(not control(app, "site-notice").has_state(Atspi.StateType.SHOWING),
          "the settings window says the main window cannot open")
    check("] replay folder does not exist: " + missing in program.log(), "not logged")
    check(not files.calls, "the file manager was asked to open a missing folder: %r" % files.calls)
    program.proc.send_signal(signal.SIGTERM)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)


def break_the_page(program):
    """Ends the page's web process before the page has loaded: the program must fall back to the
    native settings window."""
    wait_for("the page to start loading", lambda: "] main window page: loading" in program.log())
    for pid in wait_for("the page's process", lambda: program.descendants("WebKitWebProces")):
        os.kill(pid, signal.SIGKILL)
    wait_for("the fallback", lambda: "] WebView2 is not available: the web process crashed before the page loaded"
             " - showing the native settings window" in program.log())


def case_settings(run):
    home = run.home = make_home(['api_token = "tok-keep"', 'last_seen_version = "0.3.12"'])
    _, files = Desktop(TrayHost, FileManager).instances
    program = run.program = Program(home)
    playback = os.path.join(home, "PLAYBACK")
    break_the_page(program)
    app = application()
    wait_for("the window to open for a new version", lambda: window_showing(app))
    check(frame(app).get_name() == "Tallyhawk Uploader - Settings", "title %r" % frame(app).get_name())
    folder_status = control(app, "folder-status")
    check(text_of(folder_status) == ".rec files in this folder: 2", "folder status %r" % text_of(folder_status))
    check(text_of(control(app, "folder-path")) == playback, "folder input")
    check(text_of(control(app, "account-status")) == "✓ Connected", "account %r"
          % text_of(control(app, "account-status")))
    check(control(app, "token-input").get_role() == int(Atspi.Role.PASSWORD_TEXT), "the token is shown in the clear")
    screenshot(app, "settings-en.png")

    press(control(app, "open-folder"))
    folder_uri = GLib.filename_to_uri(playback, None)
    wait_for("the file manager to open the folder", lambda: ("ShowFolders", [folder_uri]) in files.calls)

    box = control(app, "autostart")
    check(not checked(box) and not os.path.exists(program.autostart_entry()), "autostart on at the start")
    press(box)
    wait_for("the autostart entry", lambda: os.path.exists(program.autostart_entry()))
    wait_for("the box to show it", lambda: checked(box))
    press(box)
    wait_for("the autostart entry to go", lambda: not os.path.exists(program.autostart_entry()))

    set_text(control(app, "folder-path"), "")
    press(control(app, "save"))
    wait_for("the save", lambda: "settings saved manually from the settings window" in program.log())
    check('playback_dir = "%s"' % playback in program.config(), "an empty folder box changed the folder")
    wait_for("the folder box to show the folder again", lambda: text_of(control(app, "folder-path")) == playback)
    check("tok-keep" in program.config(), "Save without editing lost the token")

    set_text(control(app, "token-input"), "")
    press(control(app, "save"))
    wait_for("the sign-out", lambda: "api_token" not in program.config())
    wait_for("the account line", lambda: text_of(control(app, "account-status")).startswith("⚠ Not connected"))

    # A window made 200 wider: the save button moves right by 200.
    save_x = control(app, "save").extents(Atspi.CoordType.WINDOW)[0]
    resize_window(frame(app).get_name(), 820, 560)
    wait_for("the layout to follow the size",
             lambda: control(app, "save").extents(Atspi.CoordType.WINDOW)[0] == save_x + 200)
    screenshot(app, "settings-wide-short.png")
    resize_window(frame(app).get_name(), 620, 688)

    select(control(app, "language-list"), 13)  # العربية
    wait_for("the window to speak Arabic", lambda: frame(app).get_name() == "Tallyhawk Uploader - الإعدادات")
    check('language = "ar"' in program.config(), "the language was not saved")
    # The count and ".rec" come wrapped in bidi isolates (U+2068 ... U+2069), which draw as nothing.
    status = text_of(folder_status)
    check(status.replace("\u2068", "").replace("\u2069", "") == "ملفات .rec في هذا المجلد: 2" and "\u2068.rec\u2069" in status,
          "folder status %r" % status)
    # Laid out right to left, as GTK does for a right-to-left locale: the save button on the left.
    wait_for("the window to read right to left", lambda: control(app, "save").extents(Atspi.CoordType.WINDOW)[0]
             < control(app, "token-input").extents(Atspi.CoordType.WINDOW)[0])
    screenshot(app, "settings-ar.png")

    program.proc.send_signal(signal.SIGTERM)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)


def root_screenshot(name):
    time.sleep(0.3)
    root = Gdk.get_default_root_window()
    picture = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    picture.savev(os.path.join(OUT, name), "png", [], [])


def case_main_window(run):
    home = run.home = make_home(['last_seen_version = "0.3.12"'])
    os.makedirs(os.path.join(home, "data", "TallyhawkUploader", "webview", "cache", "WebKitCache"))
    host, portal = Desktop(TrayHost, Portal).instances
    program = run.program = Program(home)
    page = "] main window page: "
    wait_for("the page's state", lambda: page + "state 200 %s signedOut" % VERSION in program.log())
    # The page reports on window.ipc right after the state; a line that never comes means it was changed.
    wait_for("window.ipc to hold", lambda: page + "ipc replaced false frozen true function" in program.log(), 10)
    try:
        wait_for("the links to reach the browser",
                 lambda: {"https://example.org/elsewhere", "https://example.com/new-window"} <= set(portal.opened), 10)
    except Failure:
        raise Failure("the browser was asked for %r" % portal.opened)
    wait_for("the page to stay", lambda: page + "still here app://localhost/index.html" in program.log())
    # The window process's end of the link stays its own: none of the web engine's processes holds it.
    window_process = wait_for("the window's process", lambda: program.descendants("tallyhawk-win"))[0]
    link = os.readlink("/proc/%d/fd/3" % window_process)
    check(link.startswith("socket:"), "fd 3 of the window process is %r" % link)
    with open("/proc/%d/fdinfo/3" % window_process) as f:
        flags = int(next(line for line in f if line.startswith("flags:")).split()[1], 8)
    check(flags & os.O_CLOEXEC, "the link would be handed to every process the window starts")
    engine = engine_processes(program)
    check(engine, "no web engine process found")
    for pid in engine:
        held = []
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == link:
                    held.append(fd)
            except OSError:
                pass
        check(not held, "the web engine's process %d holds the program's link as fd %s" % (pid, held))
    log = program.log()
    check("ignored a link that is not https (mailto)" in log, "the mailto link was not refused")
    check(page + "fetch refused" in log, "the page reached the network itself")
    check(not any("mailto" in address for address in portal.opened), "a mailto link was opened")
    check("main window: script failed" not in log, "a script failed in the page")
    root_screenshot("main-window.png")
    # The engine's cache is kept where the desktop keeps caches, not among the player's data; a
    # cache an earlier build left in the data folder is gone.
    cache = os.path.join(home, "cache", "TallyhawkUploader", "webview")
    check(os.path.isdir(cache) and os.stat(cache).st_mode & 0o077 == 0, "no private cache folder at %s" % cache)
    check(not os.path.exists(os.path.join(home, "data", "TallyhawkUploader", "webview", "cache")),
          "the old cache folder is still among the player's data")

    close_window("Tallyhawk")
    wait_for("the window to close", lambda: "] main window closed" in program.log())
    check(program.proc.poll() is None, "closing the main window ended the program")
    host.click("Open Tallyhawk")
    wait_for("a new page", lambda: program.log().count(page + "state 200") == 2)
    host.click("Open Tallyhawk")  # already open: brought forward, and the page hears "state"
    wait_for("the state event", lambda: page + "event state" in program.log())
    check(program.log().count("] main window opened") == 2, "a second window was made")

    program.proc.send_signal(signal.SIGTERM)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)
    check("the system asked the app to close" in program.log(), "SIGTERM did not end the loop")


def case_main_window_broken(run):
    home = run.home = make_home(['last_seen_version = "0.3.12"'])
    Desktop(TrayHost)
    program = run.program = Program(home)
    break_the_page(program)
    app = application()
    wait_for("the settings window", lambda: window_showing(app))
    check(frame(app).get_name() == "Tallyhawk Uploader - Settings", "title %r" % frame(app).get_name())
    program.proc.send_signal(signal.SIGTERM)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)


def alive(pid):
    """Running, as opposed to gone or a zombie nobody has reaped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def engine_processes(program):
    return program.descendants("WebKit") + program.descendants("bwrap")


NO_MAIN_WINDOW = "The full app window can't open on this computer. Replays, ladder, clans and news are on the site:"


def case_main_window_dies_early(run):
    """The web engine fails the moment it starts (a broken graphics stack, a process killed): the
    program and its tray stay, the settings window stands in, and the next opening works."""
    home = run.home = make_home(['last_seen_version = "0.3.12"'])  # a new version opens the window
    host, portal = Desktop(TrayHost, Portal).instances
    program = run.program = Program(home)
    fallback = " - showing the native settings window"
    killed = set()
    end = time.monotonic() + 60
    while fallback not in program.log():
        check(time.monotonic() < end, "no fallback; killed %r\n%s" % (sorted(killed), program.log()))
        check(program.proc.poll() is None, "the program ended (%r) when its web engine failed" % program.proc.returncode)
        for pid in engine_processes(program):
            if pid not in killed:
                killed.add(pid)
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        time.sleep(0.002)
    check(killed, "no web engine process was seen")
    check("] WebView2 is not available: " in program.log(), "the fallback gave no reason")
    app = application()
    wait_for("the settings window", lambda: any(f.get_name() == "Tallyhawk Uploader - Settings"
                                                for f in showing_frames()))
    time.sleep(1)
    check(program.proc.poll() is None, "the program ended (%r) after its web engine failed" % program.proc.returncode)
    check("Open Tallyhawk" in [label for _, label, _ in host.menu()], "the tray went")
    check(app.get_name() == APP_ID, "the program left the accessibility bus")

    # The window says why it stands in, and its links go to the site's pages.
    notice = control(app, "site-notice")
    check(notice.has_state(Atspi.StateType.SHOWING), "the notice is not shown")
    check(notice.get_name() == NO_MAIN_WINDOW, "notice %r" % notice.get_name())
    replays, site = control(app, "site-replays"), control(app, "site-home")
    check([replays.get_name(), site.get_name()] == ["Replays", "tallyhawk.gg"],
          "links %r" % [replays.get_name(), site.get_name()])
    screenshot(app, "settings-standing-in.png")
    press(replays)
    press(site)
    try:
        wait_for("the links to reach the browser",
                 lambda: ["https://tallyhawk.gg/replays", "https://tallyhawk.gg/"] == portal.opened, 10)
    except Failure:
        raise Failure("the browser was asked for %r" % portal.opened)
    check("] opening https://tallyhawk.gg/replays from the settings window" in program.log(),
          "the link went round the program's check")

    page = "] main window page: "
    loaded = program.log().count(page + "state 200")
    host.click("Open Tallyhawk")
    wait_for("the page to load the next time", lambda: program.log().count(page + "state 200") > loaded)
    # The main window shows after all: the settings window no longer claims it cannot.
    wait_for("the notice to go", lambda: not control(app, "site-notice").has_state(Atspi.StateType.SHOWING), 10)
    program.proc.send_signal(signal.SIGTERM)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)


def case_main_window_closed(run):
    """A window opened and closed again: every process of the web engine ends with it, and the
    program's memory is what it was before (the figures are in tools/bench/main-window.sh)."""
    home = run.home = make_home(['last_seen_version = "0.3.12"'])
    Desktop(TrayHost)
    program = run.program = Program(home)
    page = "] main window page: "
    wait_for("the page's state", lambda: page + "state 200 %s signedOut" % VERSION in program.log())
    engine = engine_processes(program)
    check(any(program.descendants("WebKitNetwork")) and any(program.descendants("WebKitWebProces")),
          "the web engine's processes: %r" % engine)
    close_window("Tallyhawk")
    wait_for("the window to close", lambda: "] main window closed" in program.log())
    wait_for("the web engine to end", lambda: not [pid for pid in engine if alive(pid)], 20)
    check(program.proc.poll() is None, "closing the main window ended the program")
    check(not engine_processes(program), "processes left: %r" % engine_processes(program))
    program.proc.send_signal(signal.SIGTERM)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)


class StartupMessages:
    """The X11 startup-notification messages sent on the root window (a launcher's "new:", a
    program's "remove:"), as a desktop's launch feedback reads them."""

    def __init__(self):
        self.display = xdisplay.Display()
        root = self.display.screen().root
        self.begin = self.display.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.display.intern_atom("_NET_STARTUP_INFO")
        root.change_attributes(event_mask=X.PropertyChangeMask)
        self.display.flush()
        self.messages, self.partial = [], {}
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            event = self.display.next_event()
            if event.type != X.ClientMessage or event.client_type not in (self.begin, self.more):
                continue
            window = event.window.id
            text = (b"" if event.client_type == self.begin else self.partial.get(window, b"")) + bytes(event.data[1])
            if b"\0" in text:
                self.messages.append(text[:text.index(b"\0")].decode("utf-8", "replace"))
                self.partial.pop(window, None)
            else:
                self.partial[window] = text

    def removed(self, launch_id):
        # Values are quoted where they need it, and may always be.
        return any(m.startswith("remove:") and ("ID=%s" % launch_id in m or 'ID="%s"' % launch_id in m)
                   for m in self.messages)


def case_launch_feedback(run):
    """A launch from the desktop's menu ends its busy cursor: when the program starts in the tray
    with no window, at once; when the main window opens (in its own process), as it shows."""
    messages = StartupMessages()
    host = Desktop(TrayHost).instances[0]
    home = run.home = make_home(['api_token = "tok-desktop"', 'last_seen_version = "%s"' % VERSION])
    tray_launch = "tallyhawk-tray-%d_TIME%d" % (os.getpid(), int(time.time()))
    program = run.program = Program(home, env_extra={"DESKTOP_STARTUP_ID": tray_launch})
    check(host.properties()["Title"] == "Tallyhawk - replay uploader", "no tray icon")
    wait_for("the launch to end without a window", lambda: messages.removed(tray_launch), 15)
    check(not window_showing(application()), "a start in the tray showed a window")
    program.proc.send_signal(signal.SIGTERM)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)

    home = run.home = make_home(['last_seen_version = "0.3.12"'])
    window_launch = "tallyhawk-window-%d_TIME%d" % (os.getpid(), int(time.time()))
    program = run.program = Program(home, env_extra={"DESKTOP_STARTUP_ID": window_launch})
    wait_for("the page's state", lambda: "] main window page: state 200 %s signedOut" % VERSION in program.log())
    wait_for("the launch to end with the window", lambda: messages.removed(window_launch), 15)
    program.proc.send_signal(signal.SIGTERM)
    check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)


def case_main_window_fits(run):
    """A Steam Deck's 1280 x 800 screen with a 40 px panel at the bottom, under a real window
    manager: the main window, title bar and frame included, opens inside what the panel leaves."""
    main_window_fits(run, 0, 40, (1150, 700), "main-window-steam-deck.png")


def case_main_window_fits_small(run):
    """1280 x 800 at 125 % (a 1024 x 581 work area, here left by panels at the right and the bottom):
    the window is smaller than its design minimum rather than cut off by the screen's edge."""
    main_window_fits(run, 256, 219, (1, 1), "main-window-small-work-area.png")


def main_window_fits(run, right, bottom, least, shot):
    """The main window opened beside panels that leave `right` and `bottom` pixels of the screen."""
    if shutil.which("xfwm4") is None:
        print("SKIP: xfwm4 is not installed")
        raise SystemExit(77)
    home = run.home = make_home(['last_seen_version = "0.3.12"'])  # a new version opens the window
    Desktop(TrayHost)
    wm = subprocess.Popen(["xfwm4", "--compositor=off"], env=dict(os.environ, HOME=home),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        d = xdisplay.Display()
        root = d.screen().root
        atom = d.intern_atom
        wait_for("the window manager", lambda: root.get_full_property(atom("_NET_SUPPORTING_WM_CHECK"), X.AnyPropertyType))
        width, height = 1280 - right, 800 - bottom

        def dock(x, y, w, h, strut, partial):
            panel = root.create_window(x, y, w, h, 0, d.screen().root_depth, X.InputOutput, X.CopyFromParent,
                                       background_pixel=d.screen().black_pixel)
            panel.change_property(atom("_NET_WM_WINDOW_TYPE"), atom("ATOM"), 32, [atom("_NET_WM_WINDOW_TYPE_DOCK")])
            panel.change_property(atom("_NET_WM_STRUT"), atom("CARDINAL"), 32, strut)
            panel.change_property(atom("_NET_WM_STRUT_PARTIAL"), atom("CARDINAL"), 32, partial)
            panel.map()
        if bottom:
            dock(0, 800 - bottom, 1280, bottom, [0, 0, 0, bottom], [0, 0, 0, bottom] + [0] * 6 + [0, 1279])
        if right:
            dock(1280 - right, 0, right, 800, [0, right, 0, 0], [0, right, 0, 0] + [0, 0, 0, 799] + [0] * 4)
        d.sync()

        def work_area():
            prop = root.get_full_property(atom("_NET_WORKAREA"), X.AnyPropertyType)
            return prop is not None and list(prop.value[:4]) == [0, 0, width, height]
        wait_for("the panel's space to leave the work area", work_area)

        program = run.program = Program(home)
        wait_for("the window", lambda: "] main window opened" in program.log())

        def client(window):
            """The main window, which the window manager has put inside its frame."""
            for child in window.query_tree().children:
                prop = child.get_full_property(atom("_NET_WM_NAME"), atom("UTF8_STRING"))
                if prop is not None and prop.value.decode("utf-8") == "Tallyhawk":
                    return child
                found = client(child)
                if found is not None:
                    return found
            return None

        def placed():
            w = client(root)
            if w is None:
                return None
            extents = w.get_full_property(atom("_NET_FRAME_EXTENTS"), X.AnyPropertyType)
            if extents is None:
                return None
            left, right, top, bottom = extents.value
            geometry = w.get_geometry()
            at = w.translate_coords(root, 0, 0)
            x, y = -at.x, -at.y
            return (x - left, y - top, geometry.width + left + right, geometry.height + top + bottom,
                    geometry.width, geometry.height)
        try:
            wait_for("the window inside the work area", lambda: (lambda p: p and p[1] >= 0 and p[0] >= 0
                     and p[1] + p[3] <= height and p[0] + p[2] <= width and p[4] >= least[0]
                     and p[5] >= least[1])(placed()), 20)
        except Failure:
            raise Failure("frame x, y, width, height, client width, height: %r" % (placed(),))
        # The window belongs to the menu entry: its class is the entry's StartupWMClass.
        entry = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "linux",
                             "gg.tallyhawk.Uploader.desktop")
        with open(entry, encoding="utf-8") as f:
            wm_class = [line.split("=", 1)[1].strip() for line in f if line.startswith("StartupWMClass=")]
        check(wm_class and client(root).get_wm_class() == (wm_class[0], wm_class[0]),
              "class %r, entry %r" % (client(root).get_wm_class(), wm_class))
        root_screenshot(shot)
        program.proc.send_signal(signal.SIGTERM)
        check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)
    finally:
        wm.kill()
        wm.wait()


def start_devsite(home, *args):
    """The development site with a control secret of its own in home/control-secret."""
    secret_file = os.path.join(home, "control-secret")
    with open(os.open(secret_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write(os.urandom(16).hex() + "\n")
    out = open(os.path.join(home, "site.out"), "w")
    site = subprocess.Popen([os.environ["DEVSITE"], "--port", "0", "--quiet", "--control-secret-file", secret_file,
                             *args], stdout=out, stderr=subprocess.STDOUT)
    def address():
        with open(os.path.join(home, "site.out")) as f:
            for line in f:
                if line.startswith("listening on "):
                    return line.split()[-1]
        return None
    return site, wait_for("the development site", address, 20)


def site_control(home, url, path, body=None):
    """A control request to the site start_devsite(home) started: a POST of body, a GET without."""
    import json
    import urllib.request
    with open(os.path.join(home, "control-secret")) as f:
        headers = {"X-Control-Secret": f.read().strip()}
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    request = urllib.request.Request(url + path, data=data, method="GET" if body is None else "POST",
                                     headers=headers)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)


def case_self_update(run):
    """The site publishes a newer build (this very program under a higher version); the page's
    install button puts it in place of the running copy, which hands over to it."""
    home = run.home = make_home(['last_seen_version = "0.3.12"'])
    os.makedirs(os.path.join(home, "bin"))
    exe = os.path.join(home, "bin", "tallyhawk-uploader")
    shutil.copy2(PROGRAM, exe)
    site, url = start_devsite(home, "--update-version", NEWER, "--update-build", exe)
    try:
        config = os.path.join(home, "config/TallyhawkUploader/config.toml")
        with open(config) as f:
            text = f.read().replace("http://127.0.0.1:9", url)
        with open(config, "w") as f:
            f.write(text)
        Desktop(TrayHost, Portal)
        program = run.program = Program(home, program=exe)
        # The published build is this program itself: tens of megabytes in a sanitizer build.
        wait_for("the download", lambda: "] update v%s downloaded and verified (" % NEWER in program.log(), 200)
        # Withdrawn now, so the new build does not find it again and install itself once more.
        site_control(home, url, "/__control/update", {"version": VERSION})
        check(program.wait_exit(90) == 0, "the first copy did not hand over: %r" % program.proc.returncode)
        wait_for("the new build to say so", lambda: "] started after updating itself to v%s" % VERSION
                 in program.log(), 60)
        log = program.log()
        lines = ["] update available: v%s (running v%s)" % (NEWER, VERSION), "] update v%s downloaded and verified (" % NEWER,
                 "] update installed - starting the new build",
                 "] a newer instance has started - quitting so it can take over",
                 "] removed the previous build left over from an update",
                 "] started after updating itself to v%s" % VERSION]
        positions = [log.find(line) for line in lines]
        check("main window: script failed" not in log, "a script failed in the page")
        check(-1 not in positions and positions == sorted(positions),
              "log lines missing or out of order: %r\n%s" % (list(zip(lines, positions)), log))
        check(sorted(os.listdir(os.path.join(home, "bin"))) == ["tallyhawk-uploader"],
              "left beside the program: %r" % os.listdir(os.path.join(home, "bin")))
        check(os.stat(exe).st_mode & 0o111 == 0o111, "the new build is not executable")
    finally:
        for pid in [p for p in os.listdir("/proc") if p.isdigit()]:
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if f.read().split(b"\0")[0] == exe.encode():
                        os.kill(int(pid), signal.SIGTERM)
            except OSError:
                pass
        site.kill()
        site.wait()


def case_main_window_home(run):
    """The real program's main window with the web app, signed in against the development site:
    a picture of Home for a person to look at."""
    home = run.home = make_home(['last_seen_version = "0.3.12"'])  # a new version opens the window
    token = "tok-" + os.urandom(12).hex()
    with open(os.path.join(home, "tokens"), "w") as f:
        f.write(token + ":linked\n")
    site, url = start_devsite(home, "--tokens-file", os.path.join(home, "tokens"))
    try:
        config = os.path.join(home, "config/TallyhawkUploader/config.toml")
        with open(config) as f:
            text = f.read().replace("http://127.0.0.1:9", url)
        with open(config, "w") as f:
            f.write(text + 'api_token = "%s"\n' % token)
        Desktop(TrayHost, Portal)
        program = run.program = Program(home)
        wait_for("the page to start", lambda: "] main window page: started" in program.log(), 60)

        def home_answered():
            entries = site_control(home, url, "/__control/journal?path=/api/app/home")["entries"]
            return any(e["status"] == 200 for e in entries)
        wait_for("Home's data from the site", home_answered, 60)

        def drawn():
            # Home in the default theme is light text on a dark window: an unpainted window is
            # light all over, the page before its data dark all over. (WebKit paints late on a
            # loaded machine, so the page's own lines do not tell when the picture is ready.)
            root = Gdk.get_default_root_window()
            picture = Gdk.pixbuf_get_from_window(root, 40, 20, 1200, 760)
            pixels, step = picture.get_pixels(), picture.get_n_channels()
            samples = range(0, len(pixels) - step, step * 7)
            light = sum(1 for i in samples if pixels[i] > 200 and pixels[i + 1] > 200)
            return 400 < light < len(samples) // 4
        wait_for("Home to be drawn", drawn, 60)
        time.sleep(1)
        log = program.log()
        check("main window: script failed" not in log, "a script failed in the page")
        errors = [line for line in log.splitlines() if "] main window page: error" in line
                  or "] main window page: rejection" in line or "] main window page: early error" in line]
        check(not errors, "the page reported errors: %r" % errors)
        root_screenshot("main-window-home.png")
        program.proc.send_signal(signal.SIGTERM)
        check(program.wait_exit() == 0, "exit code %r" % program.proc.returncode)
    finally:
        site.kill()
        site.wait()


CASES = {"tray": case_tray, "main-window-home": case_main_window_home, "self-update": case_self_update, "tray-russian": case_tray_russian,
         "tray-folder-missing": case_tray_folder_missing, "settings": case_settings,
         "main-window": case_main_window, "main-window-broken": case_main_window_broken,
         "main-window-dies-early": case_main_window_dies_early, "main-window-fits": case_main_window_fits,
         "main-window-fits-small": case_main_window_fits_small, "main-window-closed": case_main_window_closed,
         "launch-feedback": case_launch_feedback}


class Run:
    home = None
    program = None


def main():
    os.makedirs(OUT, exist_ok=True)
    # A call that never returns shows where it hung instead of waiting for CTest's limit.
    faulthandler.dump_traceback_later(float(os.environ.get("DESKTOP_TEST_LIMIT", "240")), exit=True)
    Gdk.init([])
    Accessible.connect()
    run = Run()
    try:
        CASES[CASE](run)
        run.program.stop()
        reports = run.program.sanitizer_reports()
        check(not reports, "the sanitizer reported: " + "".join(reports[:5]))
        print("passed: " + CASE)
    except Exception as failure:  # noqa: BLE001 - every failure shows the program's side
        print("FAILED (%s): %s" % (CASE, failure))
        if not isinstance(failure, Failure):
            traceback.print_exc(file=sys.stdout)
        if run.program is not None:
            print("--- uploader.log\n" + run.program.log())
            run.program.stop()
            print("--- exit status %r" % run.program.proc.returncode)
            with open(os.path.join(run.home, "program.out"), encoding="utf-8", errors="replace") as f:
                print("--- the program's output\n" + f.read())
        raise SystemExit(1)
    finally:
        if run.program is not None:
            run.program.stop()
        if run.home is not None:
            shutil.rmtree(run.home, ignore_errors=True)


if __name__ == "__main__":
    main()
