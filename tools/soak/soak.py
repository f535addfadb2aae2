#!/usr/bin/env python3
"""Crash-and-restart soak: the real uploader, killed at random moments through a backlog, against a
development site that fails on purpose. At the end every distinct replay content must be on the site,
nothing else may have been sent, and every file the program keeps must be one it can start from.

Part of it is a hold: the site answers every upload with 429 while the player plays several
matches in a row in temp.rec, and the uploader is killed once in the middle of it; each of those
matches must reach the site after the hold too.

Then a season's other faults, each with matches played through it: a start while the site stalls
(a finished match in temp.rec and the next one played before the account check is answered), a
data directory that takes no writes during a hold (a file-size limit of one byte), and a replay
folder renamed away and back while an upload is retried.

Usage: tools/soak/soak.py [--kills N] [--replays N] [--seed N] [--hold-matches N] [--bin build/release]
Loopback only; everything it makes lives in a temporary folder that is removed at the end.
"""

import argparse
import ctypes
import hashlib
import json
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tomllib
import urllib.request


def die_with_the_soak():
    """Run in each child before it starts: a soak ended by a timeout (ctest's) or a signal takes
    the programs it started with it, instead of leaving an uploader running."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def control(url, secret, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url + path, data=data, method="GET" if body is None else "POST",
                                     headers={"Content-Type": "application/json", "X-Control-Secret": secret})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read() or b"null")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kills", type=int, default=50)
    parser.add_argument("--replays", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--bin", default="build/release")
    parser.add_argument("--finish-seconds", type=int, default=300)
    parser.add_argument("--hold-matches", type=int, default=3)
    parser.add_argument("--no-season", action="store_true", help="leave out the stalled start, the full disk and the folder that blinks")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    uploader = os.path.abspath(os.path.join(args.bin, "src", "tallyhawk-uploader"))
    devsite = os.path.abspath(os.path.join(args.bin, "tools", "devsite", "tallyhawk-devsite"))
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="tallyhawk-soak-")
    os.chmod(work, 0o700)
    site = None
    program = None
    try:
        token = "soak-" + os.urandom(8).hex()
        with open(os.path.join(work, "tokens"), "w") as f:
            f.write(token + ":linked\n")
        secret = os.urandom(16).hex()
        with open(os.open(os.path.join(work, "control-secret"), os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(secret + "\n")
        site_out = open(os.path.join(work, "site.out"), "w")
        wrapper = os.environ.get("SOAK_SITE_WRAPPER", "").split()
        site = subprocess.Popen([*wrapper, devsite, "--port", "0", "--quiet", "--tokens-file", os.path.join(work, "tokens"),
                                 "--control-secret-file", os.path.join(work, "control-secret")],
                                stdout=site_out, stderr=subprocess.STDOUT, preexec_fn=die_with_the_soak)
        url = None
        for _ in range(200):
            with open(os.path.join(work, "site.out")) as f:
                for line in f:
                    if line.startswith("listening on "):
                        url = line.split()[-1]
            if url:
                break
            time.sleep(0.05)
        if not url:
            raise SystemExit("the development site did not start")
        control(url, secret, "/__control/limits", {"uploadsPerHour": 1000000})

        # The backlog: mixed sizes, some copies of each other, a few under the short-replay size.
        playback = os.path.join(work, "PLAYBACK")
        os.makedirs(playback)
        contents = []
        for i in range(args.replays):
            roll = rng.random()
            if roll < 0.08 and contents:
                body = rng.choice(contents)
            elif roll < 0.11:
                body = rng.randbytes(rng.randint(50, 400))
            else:
                body = rng.randbytes(rng.randint(2_000, 400_000))
            contents.append(body)
            with open(os.path.join(playback, "match-%03d.rec" % i), "wb") as f:
                f.write(body)
        data = os.path.join(work, "config", "TallyhawkUploader")
        os.makedirs(data)
        with open(os.path.join(data, "config.toml"), "w") as f:
            f.write('api_base_url = "%s"\napi_token = "%s"\nplayback_dir = "%s"\n'
                    'autostart_default_applied = true\nfresh_signin_applied = true\n' % (url, token, playback))
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), HOME=work,
                   XDG_RUNTIME_DIR=os.path.join(work, "run"), XDG_DATA_HOME=os.path.join(work, "data"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        log = open(os.path.join(work, "program.out"), "w")

        def kept_copies():
            folder = os.path.join(data, "pending")
            return [n for n in os.listdir(folder) if n.endswith(".rec")] if os.path.isdir(folder) else []

        # One match is played during the soak: temp.rec written and held for a few seconds.
        match = rng.randbytes(150_000)
        match_at = rng.randint(1, max(1, args.kills - 1))

        def play_match():
            with open(os.path.join(playback, "temp.rec"), "wb") as f:
                for start in range(0, len(match), 15_000):
                    f.write(match[start:start + 15_000])
                    f.flush()
                    time.sleep(0.3)

        def script_failures():
            answers = []
            for _ in range(40):
                roll = rng.random()
                if roll < 0.10:
                    answers.append({"status": 503})
                elif roll < 0.12:
                    answers.append({"close": True})
                elif roll < 0.13:
                    answers.append({"status": 429, "retryAfter": 2})
                else:
                    answers.append({})
            control(url, secret, "/__control/script/clear", {})
            control(url, secret, "/__control/script", {"path": "/api/replays", "answers": answers})

        # During the hold each match is written whole, and the next one follows once the uploader
        # had the time to keep it aside (5 s after its last change).
        hold_matches = [rng.randbytes(rng.randint(20_000, 200_000)) for _ in range(args.hold_matches)]
        hold_at = rng.randint(0, max(0, args.kills - 1))

        def start_program():
            return subprocess.Popen([uploader, "--headless"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                    preexec_fn=die_with_the_soak)

        def play_during_hold():
            control(url, secret, "/__control/script/clear", {})
            control(url, secret, "/__control/script",
                    {"path": "/api/replays", "answers": [{"status": 429, "retryAfter": 3600}] * 200})
            running = start_program()
            try:
                time.sleep(7)  # the match before, if one was just played, is kept aside meanwhile
                for number, body in enumerate(hold_matches):
                    with open(os.path.join(playback, "temp.rec"), "wb") as f:
                        f.write(body)
                    time.sleep(7)
                    if number == len(hold_matches) // 2:
                        running.send_signal(signal.SIGKILL)
                        running.wait()
                        running = start_program()
            finally:
                running.send_signal(signal.SIGKILL)
                running.wait()

        season_matches = []

        def write_match(body):
            with open(os.path.join(playback, "temp.rec"), "wb") as f:
                f.write(body)

        def season_faults():
            # Whatever temp.rec holds now is a finished match too: it is kept aside before the
            # phases below write over it.
            control(url, secret, "/__control/script/clear", {})
            running = start_program()
            time.sleep(8)
            running.send_signal(signal.SIGKILL)
            running.wait()
            # A restart while the site stalls: the match that just ended and the next one both count.
            ended, following = rng.randbytes(60_000), rng.randbytes(50_000)
            season_matches.extend([ended, following])
            write_match(ended)
            control(url, secret, "/__control/script", {"path": "/api/replays/status", "answers": [{"delayMs": 15000}]})
            running = start_program()
            time.sleep(7)
            write_match(following)
            time.sleep(7)
            running.send_signal(signal.SIGKILL)
            running.wait()
            control(url, secret, "/__control/script/clear", {})

            # Nothing can be written in the data directory when a hold begins: the matches are held
            # in memory and go up when it ends, the disk still full.
            control(url, secret, "/__control/script",
                    {"path": "/api/replays", "answers": [{"status": 429, "retryAfter": 12}]})
            full = [rng.randbytes(rng.randint(20_000, 120_000)) for _ in range(2)]
            season_matches.extend(full)

            def no_room():
                die_with_the_soak()
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (1, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

            running = subprocess.Popen([uploader, "--headless"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, preexec_fn=no_room)
            time.sleep(1)
            write_match(full[0])
            time.sleep(12)  # kept in memory, sent, and the hold begins
            write_match(full[1])
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                on_site = {u["sha256"] for u in site_uploads()}
                if all(hashlib.sha256(m).hexdigest() in on_site for m in full):
                    break
                time.sleep(0.5)
            # Room again: what went up meanwhile is written down (tried every 10 s) before the end.
            hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
            resource.prlimit(running.pid, resource.RLIMIT_FSIZE, (hard, hard))
            time.sleep(12)
            running.send_signal(signal.SIGTERM)
            running.wait(20)
            control(url, secret, "/__control/script/clear", {})

            # The replay folder renamed away and back while an upload is retried, and the next
            # match begins at once.
            control(url, secret, "/__control/script", {"path": "/api/replays", "answers": [{"status": 503}] * 6})
            blinked, after_blink = rng.randbytes(80_000), rng.randbytes(40_000)
            season_matches.extend([blinked, after_blink])
            running = start_program()
            time.sleep(2)
            write_match(blinked)
            time.sleep(7)
            os.rename(playback, playback + ".away")
            time.sleep(2)
            os.rename(playback + ".away", playback)
            write_match(after_blink)
            time.sleep(7)
            running.send_signal(signal.SIGKILL)
            running.wait()
            control(url, secret, "/__control/script/clear", {})

        def site_uploads():
            uploads = control(url, secret, "/__control/uploads")
            return uploads.get("uploads", uploads) if isinstance(uploads, dict) else uploads

        player = None
        for kill in range(args.kills):
            if kill == hold_at and hold_matches:
                if player:
                    player.join()
                play_during_hold()
            script_failures()
            program = subprocess.Popen([uploader, "--headless"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                    preexec_fn=die_with_the_soak)
            if kill == match_at:
                player = threading.Thread(target=play_match)
                player.start()
            time.sleep(rng.uniform(0.15, 2.0))
            program.send_signal(signal.SIGKILL)
            program.wait()
            program = None
        if player:
            player.join()
        if not args.no_season:
            season_faults()

        # The last run goes on until the backlog is up.
        control(url, secret, "/__control/script/clear", {})
        expected = {hashlib.sha256(c).hexdigest() for c in contents + hold_matches + [match] + season_matches}
        program = subprocess.Popen([uploader, "--headless"], env=env, stdout=log, stderr=subprocess.STDOUT,
                                    preexec_fn=die_with_the_soak)
        deadline = time.monotonic() + args.finish_seconds
        uploads = []
        while time.monotonic() < deadline:
            uploads = control(url, secret, "/__control/uploads")
            uploads = uploads.get("uploads", uploads) if isinstance(uploads, dict) else uploads
            if expected <= {u["sha256"] for u in uploads} and not kept_copies():
                break
            time.sleep(0.5)
        time.sleep(1)  # the last answer written down
        program.send_signal(signal.SIGTERM)
        program.wait(20)
        program = None

        problems = []
        on_site = [u["sha256"] for u in uploads]
        lost = expected - set(on_site)
        extra = set(on_site) - expected
        # A kill after the site took a replay but before state.json recorded it makes the next run
        # send it again; the site recognises the content and keeps one copy ("already existed").
        # A duplicate is a content the site kept twice: that must never happen.
        kept = [u["sha256"] for u in uploads if not u.get("alreadyExisted") and u.get("replayId")]
        duplicates = len(kept) - len(set(kept))
        resent = len(on_site) - len(set(on_site))
        if lost:
            problems.append("%d replay contents never reached the site" % len(lost))
        if duplicates:
            problems.append("%d replay contents were kept twice by the site" % duplicates)
        if extra:
            problems.append("%d uploads whose content is no replay (a partial file was sent)" % len(extra))
        with open(os.path.join(data, "state.json")) as f:
            state = json.load(f)
        recorded = set(state.get("by_hash", {}))
        # Answers not yet folded into state.json wait in its journal, one JSON object a line.
        journal = os.path.join(data, "state.journal")
        if os.path.exists(journal):
            with open(journal, encoding="utf-8") as f:
                for line in f:
                    if line.endswith("\n"):
                        recorded.add(json.loads(line)["digest"])
        if recorded != set(on_site):
            problems.append("state.json lists %d contents, the site has %d (missing %d, extra %d)" % (
                len(recorded), len(set(on_site)), len(set(on_site) - recorded), len(recorded - set(on_site))))
        with open(os.path.join(data, "config.toml"), "rb") as f:
            config = tomllib.load(f)
        if config.get("api_token") != token:
            problems.append("the token is gone from config.toml")
        with open(os.path.join(data, "activity.tsv"), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 3 or not fields[0].isdigit() or fields[1] not in ("uploaded", "notkept", "failed"):
                    problems.append("activity.tsv line %d is broken: %r" % (number, line))
                    break
        if kept_copies():
            problems.append("%d copies kept aside from temp.rec are still there" % len(kept_copies()))
        missing_matches = [m for m in hold_matches if hashlib.sha256(m).hexdigest() not in set(on_site)]
        if missing_matches:
            problems.append("%d of the %d matches played during the hold never reached the site" % (
                len(missing_matches), len(hold_matches)))
        missing_season = [m for m in season_matches if hashlib.sha256(m).hexdigest() not in set(on_site)]
        if missing_season:
            problems.append("%d of the %d matches played through a stalled start, a full disk or a blinking "
                            "folder never reached the site" % (len(missing_season), len(season_matches)))
        leftovers = [n for n in os.listdir(data) if ".tmp-" in n]
        elapsed = time.monotonic() - started
        print("soak: %d kills, %d uploads, %d duplicates, %d lost, %d sent again after a kill, %.0f s%s" % (
            args.kills, len(on_site), duplicates, len(lost), resent, elapsed,
            (", temporary files left: %d" % len(leftovers)) if leftovers else ""))
        for p in problems:
            print("  " + p)
        named = {hashlib.sha256(m).hexdigest(): name for name, group in (
            ("a match of the hold", hold_matches), ("a match of the season's faults", season_matches),
            ("the match played during the kills", [match])) for m in group}
        for digest in sorted(lost):
            print("  lost: %s (%s)" % (digest, named.get(digest, "a saved replay")))
        return 1 if problems else 0
    except Exception:
        if site is not None and site.poll() is not None:
            print("the development site ended with %r:" % site.returncode, file=sys.stderr)
            with open(os.path.join(work, "site.out"), errors="replace") as f:
                print(f.read()[-3000:], file=sys.stderr)
        raise
    finally:
        if program is not None:
            program.kill()
            program.wait()
        if site is not None:
            site.kill()
            site.wait()
        if os.environ.get("SOAK_KEEP"):
            print("kept: " + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
