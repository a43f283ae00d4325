# Drives the running Vurd window through the accessibility bus, as a screen reader does: reads
# the status line, the signer list and the recipient list, checks that every control has a
# name, picks Options > Source > Files by its accessible action and reads the status line again,
# then ends the program with File > Exit.
#   /usr/bin/python3 check.py [--start-only] [--platform NAME] PATH-TO-vurd DATA-DIR
# Run inside an AT-SPI bus (dbus-run-session) on a display, with the environment of the run.
# --start-only reads the lists and the status line and ends the program (no menu command);
# --platform NAME also checks that the program runs on Qt's platform plugin NAME (e.g. wayland).
# --signed FILE IDS puts FILE (a note signed by keys not in the ring, IDS their comma-separated key
# IDs) on the clipboard, decrypts it and reads the long result whole.
import subprocess
import sys
import time

import pyatspi

WAIT = 60  # seconds for the tree to show what is awaited


CONTROL_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_ITEM,
                 pyatspi.ROLE_LABEL, pyatspi.ROLE_TEXT, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM,
                 pyatspi.ROLE_RADIO_MENU_ITEM)


def wait_for(what, probe, limit=WAIT):
    """Polls probe() until it gives something true; fails the check with `what` on time-out."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            found = probe()
        except Exception:  # the tree changes under the reader while the window is built
            found = None
        if found:
            return found
        time.sleep(0.1)
    sys.exit(f"FAIL: {what} (waited {limit} s)")


def children(acc):
    return [acc[i] for i in range(acc.childCount)]


def walk(acc):
    yield acc
    for c in children(acc):
        if c is not None:
            yield from walk(c)


def find(root, role, name=None, description=None):
    for acc in walk(root):
        if acc.getRole() != role:
            continue
        if name is not None and acc.name != name:
            continue
        if description is not None and not acc.description.startswith(description):
            continue
        return acc
    return None


def vurd_frame():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "vurd":
            for c in children(app):
                if c.getRole() == pyatspi.ROLE_FRAME and c.name == "Vurd":
                    return c
    return None


def item_names(acc):
    return [c.name for c in children(acc) if c.getRole() == pyatspi.ROLE_LIST_ITEM]


def menu_item(frame, *path):
    acc = find(frame, pyatspi.ROLE_MENU_BAR)
    for name in path:
        acc = next((m for m in walk(acc) if m.getRole() == pyatspi.ROLE_MENU_ITEM and m.name == name), None)
        if acc is None:
            sys.exit(f"FAIL: no menu item {' > '.join(path)} (missing: {name})")
    return acc


def activate(item):
    action = item.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "activate", "Press", "Trigger", "toggle", "Toggle"):
            return action.doAction(i)
    return action.doAction(0)


def platform_plugins(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.rsplit("/", 1)[-1].strip() for line in maps if "/platforms/" in line}


def choose_files_source(frame):
    """Options > Source > Files by its accessible action; the status line then reads Source:File."""
    files = menu_item(frame, "Options", "Source", "Files")
    activate(files)
    wait_for("the status line to read Source:File after Options > Source > Files",
             lambda: "Source:File" in find(frame, pyatspi.ROLE_LABEL, description="Status line").name)
    status = find(frame, pyatspi.ROLE_LABEL, description="Status line")
    print("status after Options > Source > Files:", status.name)
    wait_for("Files to be read as checked",
             lambda: menu_item(frame, "Options", "Source", "Files").getState().contains(pyatspi.STATE_CHECKED))


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def extents(acc):
    return acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def inside(inner, outer):
    return (inner.x >= outer.x and inner.y >= outer.y and inner.x + inner.width <= outer.x + outer.width
            and inner.y + inner.height <= outer.y + outer.height)


def read_long_result(frame, signed, signer_ids):
    """Decrypts a note signed by keys not in the ring from the clipboard: the result panel's text,
    read as its name and through its text interface, is whole (each signer named, the clipboard line
    last), and the text and the Look Up offer lie inside the panel."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i", signed], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    activate(menu_item(frame, "File", "Decrypt..."))
    result = wait_for("the result of the decryption on the accessibility bus", lambda: next(
        (a for a in walk(frame) if a.description == "Result of the last job" and showing(a) and a.name), None))
    text = result.queryText()
    whole = text.getText(0, -1)
    lines = whole.split("\n")
    print("result:", lines)
    if result.name != whole:
        sys.exit(f"FAIL: the result's name {result.name!r} is not its text {whole!r}")
    if len(lines) < 6:
        sys.exit(f"FAIL: a result of {len(lines)} lines, expected six and more: {lines}")
    for key in signer_ids:
        if not any(key.lower() in line.lower() for line in lines):
            sys.exit(f"FAIL: the result does not name the signer {key}: {lines}")
    # Nothing was verified (every signer is unknown), so the signed text stays on the clipboard.
    if lines[-1] != ("The clipboard was kept as it was: the signature was not checked, so nothing replaces "
                     "the signed text."):
        sys.exit(f"FAIL: the result's last line is {lines[-1]!r}")
    panel = result.parent
    while panel is not None and panel.getRole() not in (pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER, pyatspi.ROLE_FRAME):
        panel = panel.parent
    offer = wait_for("the Look Up offer beside the result", lambda: next(
        (a for a in walk(frame) if a.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(a)
         and a.name.startswith("Look up the signer's key 0x")), None))
    for part, name in ((result, "the result's text"), (offer, "the Look Up offer")):
        if not inside(extents(part), extents(frame)):
            sys.exit(f"FAIL: {name} lies outside the window: {extents(part)} in {extents(frame)}")
    print("offer:", offer.name)


def main():
    args = sys.argv[1:]
    start_only = "--start-only" in args
    args = [a for a in args if a != "--start-only"]
    platform = None
    if "--platform" in args:
        at = args.index("--platform")
        platform = args[at + 1]
        del args[at:at + 2]
    signed = None
    if "--signed" in args:
        at = args.index("--signed")
        signed, signer_ids = args[at + 1], [k for k in args[at + 2].split(",") if k]
        del args[at:at + 3]
    vurd, data = args
    program = subprocess.Popen([vurd], cwd=data, stdin=subprocess.DEVNULL)
    try:
        frame = wait_for("the window Vurd on the accessibility bus", vurd_frame)
        if platform is not None:
            plugins = platform_plugins(program.pid)
            print("platform plugins:", sorted(plugins))
            if not any(p.startswith(f"libq{platform}") for p in plugins):
                sys.exit(f"FAIL: the program does not run on Qt's {platform} platform ({sorted(plugins)})")
        recipients = wait_for(
            "the recipient list with its four keys",
            lambda: (lambda l: l if l is not None and len(item_names(l)) >= 4 else None)(
                find(frame, pyatspi.ROLE_LIST, name="Intended recipient(s)")))
        names = item_names(recipients)
        print("recipients:", names)
        for who in ("Demo User <demo@example.org>", "Alice Example <alice@example.org>",
                    "Bob Example <bob@example.org>"):
            if not any(who in n for n in names):
                sys.exit(f"FAIL: {who} is not read in the recipient list {names}")
        combo = find(frame, pyatspi.ROLE_COMBO_BOX)
        signers = [n for c in children(combo) for n in item_names(c)]
        print("signers:", signers, "current:", combo.name)
        if not any("Demo Second Key" in n for n in signers) or "Demo User" not in combo.name:
            sys.exit(f"FAIL: the signer list reads {signers}, current {combo.name!r}")

        status = find(frame, pyatspi.ROLE_LABEL, description="Status line")
        if status is None:
            sys.exit("FAIL: no status line among the labels")
        print("status:", status.name)
        if "Source:Clipboard" not in status.name:
            sys.exit(f"FAIL: the status line reads {status.name!r}")

        # The signer list's own pop-up list is a part of the drop-down list, named through it.
        unnamed = [a.getRoleName() for a in walk(frame)
                   if a.getRole() in CONTROL_ROLES and a.getState().contains(pyatspi.STATE_SHOWING)
                   and not a.name.strip() and a.parent.getRole() != pyatspi.ROLE_COMBO_BOX]
        if unnamed:
            sys.exit(f"FAIL: controls without a name: {unnamed}")

        if signed is not None and not start_only:
            read_long_result(frame, signed, signer_ids)
        if not start_only:
            choose_files_source(frame)

        activate(menu_item(frame, "File", "Exit"))
        end = time.monotonic() + WAIT
        while program.poll() is None and time.monotonic() < end:
            time.sleep(0.1)
        if program.returncode != 0:
            sys.exit(f"FAIL: File > Exit did not end the program with 0 (got {program.returncode})")
        print("PASS: AT-SPI reads the lists and the status line"
              + ("" if start_only else " and activates menu items"))
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


main()
