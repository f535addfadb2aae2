#!/usr/bin/python3
"""What the desktop program costs a player, measured on a private X display and session bus with
the development site: resident memory headless and in the tray, Open -> Home drawn (three
openings, the site warm), the CPU of the main window left open on Home (uncovered and covered),
and the memory once the window is closed again.

Usage (run.sh-style environment from tools/bench/main-window.sh):
    main_window.py PROGRAM DEVSITE
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM, DEVSITE = sys.argv[1:3]
# The desktop tests' tray host, program runner and site helpers, driven the same way.
sys.argv = [sys.argv[0], PROGRAM, "/tmp", "bench"]
os.environ["DEVSITE"] = DEVSITE
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "desktop"))
import desktop_test as d  # noqa: E402
from gi.repository import Gdk  # noqa: E402
from Xlib import X  # noqa: E402
from Xlib import display as xdisplay  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")


def tree(program):
    return [program.proc.pid] + program.descendants("")


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def cpu_over(program, seconds):
    """CPU seconds of the program and every process under it (the window's, the engine's)."""
    before = {pid: cpu_ticks([pid]) for pid in tree(program)}
    time.sleep(seconds)
    return sum(cpu_ticks([pid]) - ticks for pid, ticks in before.items()) / HZ


def home_drawn():
    root = Gdk.get_default_root_window()
    picture = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixels, step = picture.get_pixels(), picture.get_n_channels()
    samples = range(0, len(pixels) - step, step * 7)
    light = sum(1 for i in samples if pixels[i] > 200 and pixels[i + 1] > 200)
    return 400 < light < len(samples) // 4


def main():
    Gdk.init([])
    d.Accessible.connect()
    home = d.make_home(['last_seen_version = "%s"' % d.VERSION])
    token = "tok-" + os.urandom(12).hex()
    with open(os.path.join(home, "tokens"), "w") as f:
        f.write(token + ":linked\n")
    site, url = d.start_devsite(home, "--tokens-file", os.path.join(home, "tokens"))
    program = None
    try:
        config = os.path.join(home, "config/TallyhawkUploader/config.toml")
        with open(config) as f:
            text = f.read().replace("http://127.0.0.1:9", url)
        with open(config, "w") as f:
            f.write(text + 'api_token = "%s"\n' % token)

        headless = d.Program(home, ["--headless"])
        time.sleep(8)
        print("headless idle        resident %.1f MiB" % rss_mib(headless.proc.pid))
        headless.stop()

        host, = d.Desktop(d.TrayHost).instances
        program = d.Program(home, ["--autostart"])
        host.menu()
        time.sleep(8)
        tray = rss_mib(program.proc.pid)
        print("tray idle            resident %.1f MiB" % tray)

        for opening in range(1, 4):
            start = time.monotonic()
            host.click("Open Tallyhawk")
            d.wait_for("Home to be drawn", home_drawn, 90)
            print("open %d -> Home drawn  %.2f s" % (opening, time.monotonic() - start))
            if opening == 3:
                break
            d.close_window("Tallyhawk")
            d.wait_for("the window to close", lambda: program.log().count("] main window closed") == opening, 30)
            d.wait_for("the screen to clear", lambda: not home_drawn(), 30)

        time.sleep(5)
        print("Home left open       CPU %.2f s over 30 s (program, window, engine)" % cpu_over(program, 30))
        # A window over the whole screen, as a game in front of it.
        x = xdisplay.Display()
        screen = x.screen()
        cover = screen.root.create_window(0, 0, screen.width_in_pixels, screen.height_in_pixels, 0, screen.root_depth,
                                          X.InputOutput, X.CopyFromParent, background_pixel=screen.black_pixel,
                                          override_redirect=True)
        cover.map()
        x.sync()
        time.sleep(3)
        print("Home covered         CPU %.2f s over 30 s" % cpu_over(program, 30))
        cover.destroy()
        x.sync()

        d.close_window("Tallyhawk")
        d.wait_for("the window to close", lambda: program.log().count("] main window closed") == 3, 30)
        time.sleep(10)
        left = []
        for pid in [p for p in program.descendants("") if p != program.proc.pid]:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
            left.append("%s (%s)" % (stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2]))
        print("tray after closing   resident %.1f MiB (idle %.1f), processes under it: %s"
              % (rss_mib(program.proc.pid), tray, ", ".join(left) or "none"))
    finally:
        if program is not None:
            program.stop()
        site.kill()
        site.wait()
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
