"""Where addresses go: inside the shell, or to the user's default applications
(the suite's recorder stands in for them)."""

import time

from harness import APP_ORIGIN, APP_URL, open_call, wait_until


def assert_main_stays(shell, e2e):
    """The main window still shows the same application document, and no
    other document loaded in the meantime."""
    time.sleep(1)
    try:
        where = shell.main.run("return [location.href, window.__e2ePage];")
    except AssertionError as e:
        raise AssertionError(f"the main window's application page no longer answers ({e})")
    assert where == [APP_URL, shell.main.id]
    others = e2e.state.find_reports(lambda r: r.get("type") == "loaded"
                                    and r["page"] not in shell.known_pages)
    assert others == []


def test_address_of_another_site_goes_to_the_system_handler(shell, run, e2e):
    target = e2e.foreign_origin + "/foreign.html"
    shell.main.navigate(target)
    run.recorder.wait_for(target)
    # The foreign page never runs in the main window (no "loaded" report from
    # it). WebKitGTK tells a main-frame load apart from a frame's only once the
    # load has started, so the other site may still see the request itself.
    assert_main_stays(shell, e2e)


def test_link_to_another_site_goes_to_the_system_handler(shell, run, e2e):
    assert shell.main.click("external")
    run.recorder.wait_for("https://example.org/velmorin-e2e?from=link")
    assert_main_stays(shell, e2e)
    assert run.recorder.addresses() == ["https://example.org/velmorin-e2e?from=link"]


def test_mail_and_phone_links_go_to_the_system_handler(shell, run, e2e):
    assert shell.main.click("mail")
    run.recorder.wait_for("mailto:team@example.org?subject=Velmorin%20e2e")
    assert shell.main.click("phone")
    run.recorder.wait_for("tel:+15550100")
    assert_main_stays(shell, e2e)
    assert run.recorder.addresses() == ["mailto:team@example.org?subject=Velmorin%20e2e",
                                        "tel:+15550100"]


def test_mail_and_phone_links_leave_a_call_window_for_the_system_handler(shell, run, x, titles):
    call, call_window = open_call(shell, titles, "1")
    assert call.click("mail")
    run.recorder.wait_for("mailto:call@example.org")
    assert call.click("phone")
    run.recorder.wait_for("tel:+15550101")
    time.sleep(1)
    assert call.run("return [location.href, window.__e2ePage];") == \
        [APP_ORIGIN + "/call?name=1", call.id]
    assert x.title(call_window) == "E2E call 1"


def test_frame_of_another_site_loads_inside_the_application_page(shell, run, e2e):
    shell.main.navigate("/with-foreign-frame.html")
    host = shell.wait_page("host")
    foreign = shell.wait_page("foreign")
    assert foreign.report["top"] is False
    assert foreign.report["url"] == e2e.foreign_origin + "/foreign.html?in=frame"
    assert foreign.report["bridge"] == "undefined"
    time.sleep(1.5)
    assert run.recorder.addresses() == []
    assert host.run("return location.href;") == APP_ORIGIN + "/with-foreign-frame.html"
    wait_until(lambda: foreign.run("return document.title;") == "E2E foreign page", 5,
               "the foreign frame to answer")
