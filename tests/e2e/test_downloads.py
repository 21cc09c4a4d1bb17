"""Downloads: files that pages offer land in the user's download folder under
a clean name that never replaces another file, progress and outcome reach the
desktop's notification server, and a click there opens the folder."""

import os
from pathlib import Path

import pytest

import harness
from harness import wait_until

DONE = "Download Complete"
FAILED = "Download Failed"
REVEAL = "Show in Folder"


def download_folder(run):
    return Path(run.env["HOME"]) / harness.DOWNLOAD_DIR_NAME


def open_download_page(shell):
    shell.main.navigate("/download.html")
    return shell.wait_page("download")


def files_in(folder):
    """Every name in the folder, hidden ones included."""
    try:
        return sorted(os.listdir(folder))
    except FileNotFoundError:
        return []


def wait_files(folder, names, timeout=15):
    """Waits until the folder holds exactly `names`, and answers their contents."""
    wait_until(lambda: files_in(folder) == sorted(names), timeout,
               lambda: f"{folder} to hold {sorted(names)} (it holds {files_in(folder)})")
    return {name: (folder / name).read_bytes() for name in names}


def notifications(server, summary):
    return [r for r in server.notifies() if r["summary"] == summary]


def wait_notification(server, summary, count=1, timeout=15):
    """The `count`-th Notify titled `summary`."""
    server.wait_for(lambda records: len([r for r in records if r.get("method") == "Notify"
                                         and r["summary"] == summary]) >= count,
                    f"{count} notification(s) titled {summary!r}", timeout)
    return notifications(server, summary)[count - 1]


def log_messages(run):
    """The messages of the shell's log, without their time stamps."""
    found = []
    for log in sorted(Path(run.env["XDG_STATE_HOME"]).glob("*/logs/velmorin.log")):
        for line in log.read_text(encoding="utf-8").splitlines():
            found.append(line[20:])
    return found


def test_a_download_link_saves_the_file_and_a_second_of_the_same_name_is_numbered(
        run, notify_server):
    state = run.session.state
    state.set_file("/files/first", b"first report\n", "text/plain")
    state.set_file("/files/second", b"second report\n", "text/plain")
    shell = run.launch()
    page = open_download_page(shell)
    folder = download_folder(run)

    page.run("return __e2eDownload.link('/files/first', 'report.txt');")
    assert wait_files(folder, ["report.txt"]) == {"report.txt": b"first report\n"}
    first = wait_notification(notify_server, DONE)
    assert first["body"] == "report.txt was saved to your Downloads folder."

    page.run("return __e2eDownload.link('/files/second', 'report.txt');")
    saved = wait_files(folder, ["report (1).txt", "report.txt"])
    assert saved == {"report.txt": b"first report\n", "report (1).txt": b"second report\n"}
    second = wait_notification(notify_server, DONE, count=2)
    assert second["body"] == "report (1).txt was saved to your Downloads folder."
    assert second["replaces_id"] == 0, "the second download replaced the first one's notice"

    # The page stays where it was; a download is no navigation.
    assert page.run("return location.pathname;") == "/download.html"
    messages = log_messages(run)
    assert "download started: report.txt" in messages
    assert "download saved: report.txt" in messages
    assert "download saved: report (1).txt" in messages
    assert not [m for m in messages if str(folder) in m], f"a path in the log: {messages}"


def test_two_downloads_of_one_name_finishing_together_keep_both_files(run, notify_server):
    state = run.session.state
    first = state.set_file("/files/a", b"A" * 100_000, "text/plain", hold_after=50_000)
    second = state.set_file("/files/b", b"B" * 100_000, "text/plain", hold_after=50_000)
    shell = run.launch()
    page = open_download_page(shell)
    folder = download_folder(run)

    page.run("return __e2eDownload.link('/files/a', 'same.txt');")
    page.run("return __e2eDownload.link('/files/b', 'same.txt');")
    wait_until(lambda: len([n for n in files_in(folder) if n.endswith(".wkdownload")]) == 2, 15,
               lambda: f"both downloads to be under way ({files_in(folder)})")
    first.set()
    second.set()
    saved = wait_files(folder, ["same (1).txt", "same.txt"])
    assert sorted(saved.values()) == [b"A" * 100_000, b"B" * 100_000]


@pytest.mark.parametrize("disposition, content_type, expected", [
    pytest.param('attachment; filename="minutes.pdf"', "application/pdf", "minutes.pdf",
                 id="attachment"),
    pytest.param('attachment; filename="../../x"', "text/plain", None, id="climbing-name"),
    pytest.param(None, "application/x-velmorin-unknown", "data.bin",
                 id="type-the-engine-cannot-show"),
])
def test_an_answer_to_be_saved_lands_inside_the_folder(run, notify_server, disposition,
                                                      content_type, expected):
    body = b"%PDF-1.4 not really\n"
    run.session.state.set_file("/files/data.bin", body, content_type, disposition)
    shell = run.launch()
    page = open_download_page(shell)
    folder = download_folder(run)
    home_before = {p.name for p in Path(run.env["HOME"]).iterdir()}

    page.run("return __e2eDownload.visit('/files/data.bin');")
    wait_notification(notify_server, DONE)
    names = files_in(folder)
    assert len(names) == 1, f"the folder holds {names}"
    name = names[0]
    if expected is not None:
        assert name == expected
    assert "/" not in name and "\\" not in name and not name.startswith("."), name
    assert (folder / name).read_bytes() == body
    # Nothing escaped the folder: the home gained only the folder, and x is nowhere.
    home_after = {p.name for p in Path(run.env["HOME"]).iterdir()}
    assert home_after == home_before | {harness.DOWNLOAD_DIR_NAME}
    assert not (run.folder / "x").exists() and not (Path(run.env["HOME"]) / "x").exists()
    # The page still has its document.
    assert page.run("return location.pathname;") == "/download.html"


def test_an_answer_without_content_saves_nothing(run, notify_server):
    state = run.session.state
    state.set_route("/files/nothing", 204, b"", "application/octet-stream")
    state.set_file("/files/after", b"after\n", "application/octet-stream",
                   'attachment; filename="after.txt"')
    shell = run.launch()
    page = open_download_page(shell)

    page.run("return __e2eDownload.visit('/files/nothing');")
    wait_until(lambda: state.requested(harness.APP_PORT, "/files/nothing"), 10,
               "the page to ask for /files/nothing")
    # Downloads are handled in order: once the next one is saved, the first
    # one would have been too.
    page.run("return __e2eDownload.visit('/files/after');")
    wait_notification(notify_server, DONE)
    assert wait_files(download_folder(run), ["after.txt"]) == {"after.txt": b"after\n"}
    assert page.run("return location.pathname;") == "/download.html"


def test_the_notification_shows_the_folder_from_a_click_or_its_button(run, notify_server):
    run.session.state.set_file("/files/photo", b"\x89PNG not really", "image/png")
    shell = run.launch()
    page = open_download_page(shell)
    folder = download_folder(run)

    page.run("return __e2eDownload.link('/files/photo', 'photo.png');")
    done = wait_notification(notify_server, DONE)
    assert done["actions"] == ["default", REVEAL, "reveal", REVEAL]
    assert done["hints"]["category"] == "transfer.complete"

    # The private bus has no file manager, so the folder goes to the
    # default handler of folders: our recorder, which GIO hands a local
    # folder as a path.
    def folder_openings():
        return [a for a in run.recorder.addresses() if a in (str(folder), folder.as_uri())]

    notify_server.click(done["id"])
    wait_until(lambda: len(folder_openings()) == 1, 8,
               lambda: f"the click to open the folder ({run.recorder.addresses()})")
    notify_server.invoke(done["id"], "reveal", "")
    wait_until(lambda: len(folder_openings()) == 2, 8,
               lambda: f"the button to open the folder too ({run.recorder.addresses()})")
    assert len(run.recorder.addresses()) == 2, run.recorder.addresses()
    # A click on our own notice is none of the page's business.
    assert page.run("return document.visibilityState;") == "visible"


def test_a_slow_download_shows_its_progress_in_the_notice_that_its_outcome_replaces(
        run, notify_server):
    body = bytes(range(256)) * 4096  # 1 MiB
    release = run.session.state.set_file("/files/big", body, "application/zip",
                                         hold_after=len(body) // 4)
    shell = run.launch()
    page = open_download_page(shell)
    folder = download_folder(run)

    page.run("return __e2eDownload.link('/files/big', 'big.zip');")
    progress = wait_notification(notify_server, "big.zip")
    assert progress["hints"]["value"] == 25
    assert progress["hint_signatures"]["value"] == "i"
    assert progress["hints"]["category"] == "transfer"
    assert progress["hints"]["suppress-sound"] is True
    # While it runs, the file is not under its name yet, only a hidden partial.
    assert [n for n in files_in(folder) if not n.startswith(".")] == []
    release.set()

    done = wait_notification(notify_server, DONE)
    assert done["replaces_id"] == progress["id"]
    assert done["id"] == progress["id"]
    assert wait_files(folder, ["big.zip"]) == {"big.zip": body}
    updates = notifications(notify_server, "big.zip")
    assert all(u["replaces_id"] in (0, progress["id"]) for u in updates)


def test_a_download_cut_midway_leaves_no_file_behind(run, notify_server):
    body = b"y" * 200_000
    release = run.session.state.set_file("/files/cut", body, "application/octet-stream",
                                         'attachment; filename="cut.iso"',
                                         hold_after=50_000, cut_after=100_000)
    shell = run.launch()
    page = open_download_page(shell)
    folder = download_folder(run)

    page.run("return __e2eDownload.visit('/files/cut');")
    # The data goes to a hidden partial file while it arrives.
    wait_until(lambda: any(n.startswith(".cut.iso.") for n in files_in(folder)), 15,
               lambda: f"a partial file in {folder} ({files_in(folder)})")
    release.set()

    failed = wait_notification(notify_server, FAILED)
    assert failed["body"] == "cut.iso couldn’t be saved."
    assert failed["hints"]["category"] == "transfer.error"
    wait_until(lambda: files_in(folder) == [], 10,
               lambda: f"{folder} to be empty again (it holds {files_in(folder)})")
    assert notifications(notify_server, DONE) == []
    assert any(m.startswith("download failed: cut.iso: ") for m in log_messages(run))


@pytest.mark.parametrize("user_dirs", [
    pytest.param(None, id="no-xdg-download-folder"),
    pytest.param('XDG_DOWNLOAD_DIR="$HOME/"\n', id="xdg-download-folder-is-home"),
])
def test_without_a_download_folder_of_its_own_files_go_to_home_downloads(run, notify_server,
                                                                        user_dirs):
    dirs = Path(run.env["XDG_CONFIG_HOME"]) / "user-dirs.dirs"
    if user_dirs is None:
        dirs.unlink()
    else:
        dirs.write_text(user_dirs)
    run.session.state.set_file("/files/notes", b"notes\n", "text/plain")
    shell = run.launch()
    page = open_download_page(shell)

    page.run("return __e2eDownload.link('/files/notes', 'notes.txt');")
    wait_notification(notify_server, DONE)
    home = Path(run.env["HOME"])
    assert wait_files(home / "Downloads", ["notes.txt"]) == {"notes.txt": b"notes\n"}
    assert not (home / "notes.txt").exists()
