"""The release check at start-up, against a real HTTPS server on loopback that the
Wine prefix trusts for the length of this module."""
import ipaddress
import re
import signal
import subprocess

import pytest

from harness import BIN, PROXY_HOST, PROXY_PORT, Game, closed_port, server_pid
from release_server import Authority, ReleaseServer, SilentServer, release_answer

BANNER = "Quendakit v2.4.0"
FAILED = "Failed to fetch latest version tag from GitHub"
LATEST = "You are using the latest version of QuendaKit!"
OUTDATED = "You are using an outdated version of QuendaKit!"
TITLE = "QuendaKit Update Available"
NOTICE = ("You are using an outdated version of QuendaKit.\n\nA newer version is available at:\n"
          "https://github.com/tamsel/quendakit/releases\n\nThe game will continue with the current version.")
HOOKED = "CompressedCreate hook active"
MIB = 1 << 20


@pytest.fixture(scope="module")
def authorities(tmp_path_factory):
    folder = tmp_path_factory.mktemp("authorities")
    trusted, stranger = Authority(folder, "trusted"), Authority(folder, "stranger")
    with trusted.trusted():
        yield trusted, stranger


@pytest.fixture(scope="module")
def server(authorities):
    s = ReleaseServer(authorities[0])
    yield s
    s.close()


def release_env(port, timeout_ms=None):
    # By name: Wine's certificate check matches the host against DNS names only, not IP addresses.
    env = {"QK_TEST_RELEASE_HOST": "localhost", "QK_TEST_RELEASE_PORT": str(port)}
    if timeout_ms is not None:
        env["QK_TEST_RELEASE_TIMEOUT_MS"] = str(timeout_ms)
    return env


def run_game(tmp_path, port, actions, timeout_ms=None):
    game = Game(tmp_path)
    return game, game.run(actions, env=release_env(port, timeout_ms))


def check_lines(game):
    """The log lines that come before the banner: the release check's."""
    lines = game.log_lines()
    return lines[: [m for _, m in lines].index(BANNER)]


@pytest.mark.parametrize("tag, body, expected", [
    ("v2.4.0", None, [LATEST]),
    ("v2.3.9", None, [LATEST]),
    ("v1.9.9", None, [LATEST]),
    ("nightly", None, []),
    ("v2.5", None, []),
    ("v2.4.0", release_answer("v2.4.0", pad_to=MIB), [LATEST]),
], ids=["same", "older-patch", "older-major", "nightly", "two-numbers", "same-at-size-limit"])
def test_a_release_that_is_not_newer_is_logged_and_shows_no_box(tmp_path, server, tag, body, expected):
    server.answer(body or release_answer(tag))
    game, run = run_game(tmp_path, server.port, [f"wait-log {BANNER} 60"])
    # The check runs before the banner and a box would hold it up: the banner means no box.
    assert run["wait-log"].text == "found"
    assert check_lines(game) == [("info", f"Latest version tag on GitHub: {tag}")] + [("info", m) for m in expected]


def test_the_request_is_sent_as_the_release_service_expects(tmp_path, server):
    server.answer(release_answer("v2.4.0"))
    run_game(tmp_path, server.port, [f"wait-log {BANNER} 60"])
    (request,) = server.requests
    assert (request.method, request.path) == ("GET", "/repos/tamsel/quendakit/releases/latest")
    assert request.headers["accept"] == "application/vnd.github.v3+json"
    assert request.headers["user-agent"] == "Mozilla/5.0 (Windows NT 10.0; Win64; x64) QuendaKit/2.3"
    assert request.tls_version == "TLSv1.2"


def test_a_newer_release_is_announced_in_a_box_that_holds_up_the_start(tmp_path, server):
    server.answer(release_answer("v2.5.0"))
    game = Game(tmp_path)
    game.write("Data/a.txt", "the game's own file")
    game.write("quendakit/ModA/Data/a.txt", "from ModA")
    run = game.run([
        f"wait-log {OUTDATED} 60",
        # While the box is up nothing after the check has started: no banner, no hooks.
        f"wait-log {BANNER} 0",
        r"open Data\a.txt",
        f'close-box "{TITLE}" 30',
        f"wait-log {HOOKED} 60",
        r"open Data\a.txt",
    ], env=release_env(server.port))
    waits = run.all("wait-log")
    assert [w.text for w in waits] == ["found", "timeout", "found"]
    assert [o["line"] for o in run.all("open")] == ["the game's own file", "from ModA"]
    box = run["close-box"]
    assert box["text"] == NOTICE
    assert (box["owner"], box["buttons"], box["icon"], box["foreground"], box["closed"]) == \
        ("game", "OK", "warning", "1", "1")
    assert check_lines(game) == [("info", "Latest version tag on GitHub: v2.5.0"), ("warning", OUTDATED)]


@pytest.mark.parametrize("status, body", [
    (404, '{"message":"Not Found","documentation_url":"https://docs.example.invalid/rest","status":"404"}'),
    (200, ""),
    (200, release_answer("v9.0.0", pad_to=MIB + 1)),
    (200, '{"tag_name":"v9.0.0",}'),
], ids=["error-object", "empty-body", "over-size-limit", "trailing-comma"])
def test_an_answer_without_a_usable_tag_is_a_failed_fetch(tmp_path, server, status, body):
    server.answer(body, status)
    game, run = run_game(tmp_path, server.port, [f"wait-log {BANNER} 60"])
    assert run["wait-log"].text == "found"
    assert len(server.requests) == 1
    assert check_lines(game) == [("error", FAILED)]


def test_an_untrusted_certificate_is_refused(tmp_path, authorities):
    stranger = ReleaseServer(authorities[1])
    try:
        stranger.answer(release_answer("v9.0.0"))
        game, run = run_game(tmp_path, stranger.port, [f"wait-log {BANNER} 60"])
    finally:
        stranger.close()
    assert run["wait-log"].text == "found"
    assert stranger.connections >= 1 and stranger.requests == []
    assert check_lines(game) == [("error", FAILED)]


def test_a_refused_connection_is_a_failed_fetch(tmp_path):
    game, run = run_game(tmp_path, closed_port(), [f"wait-log {BANNER} 60"])
    assert run["wait-log"].text == "found"
    assert check_lines(game) == [("error", FAILED)]


@pytest.mark.parametrize("stage", ["before-handshake", "after-request"])
def test_a_server_that_never_answers_is_given_up_after_the_time_out(tmp_path, authorities, stage):
    silent = SilentServer(authorities[0] if stage == "after-request" else None)
    try:
        # The shortened time-out only keeps the test quick; nothing here measures time.
        game, run = run_game(tmp_path, silent.port, [f"wait-log {BANNER} 120"], timeout_ms=1500)
    finally:
        silent.close()
    assert run["wait-log"].text == "found"
    assert silent.accepted >= 1
    if stage == "after-request":
        assert silent.requests_read >= 1
    assert check_lines(game) == [("error", FAILED)]


def test_only_the_test_build_can_be_pointed_elsewhere():
    product = (BIN / "quendakit.dll").read_bytes()
    test_build = (BIN / "quendakit-test.dll").read_bytes()
    for name in (b"QK_TEST_RELEASE_HOST", b"QK_TEST_RELEASE_PORT", b"QK_TEST_RELEASE_TIMEOUT_MS"):
        assert name in test_build and name not in product
    assert "api.github.com".encode("utf-16-le") in product


# The calls that name a peer: a connection, or a datagram sent to an address.
PEER_CALLS = ["-e", "trace=connect,sendto,sendmsg,sendmmsg", "-e", "signal=none"]
INET_PEER = re.compile(r'sa_family=AF_INET6?, sin6?_port=htons\((\d+)\), (?:sin6_flowinfo=[^,]*, )?'
                       r'(?:sin_addr=inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)")')


def inet_peers(trace: str) -> list:
    """Every (address, port) an Internet socket was pointed at; a line naming an address family of the Internet in
    a form this does not read counts as the address "unread", so that it can never pass as loopback."""
    peers = []
    for line in trace.splitlines():
        if "sa_family=AF_INET" not in line:
            continue
        found = INET_PEER.findall(line)
        peers += [(v4 or v6, int(port)) for port, v4, v6 in found] or [("unread", 0)]
    return peers


def is_loopback(address: str) -> bool:
    try:
        ip = ipaddress.ip_address(address)
    except ValueError:
        return False
    return ip.is_loopback or bool(getattr(ip, "ipv4_mapped", None) and ip.ipv4_mapped.is_loopback)


def test_a_run_of_the_product_dll_connects_to_nothing_but_loopback(tmp_path):
    """The product's own release host is the public one: every Wine session gives the prefix a default proxy at a
    refused loopback port, so the check goes there and ends at once. Under Wine a socket's connection is made by
    the Wine server and a host name is resolved inside the program, so both are traced."""
    pid = server_pid()
    assert pid, "the session's Wine server is not running"
    server_trace, game_trace = tmp_path / "server.trace", tmp_path / "game.trace"
    watcher = subprocess.Popen(["strace", "-f", *PEER_CALLS, "-o", str(server_trace), "-p", str(pid)],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        attached = watcher.stderr.readline().decode()
        assert "attached" in attached, attached
        game = Game(tmp_path)
        run = game.run([f"wait-log {BANNER} 60"], dll="product",
                       under=["strace", "-f", *PEER_CALLS, "-o", str(game_trace)])
    finally:
        watcher.send_signal(signal.SIGINT)
        watcher.wait(timeout=60)

    assert run["wait-log"].text == "found"
    assert game.log_lines()[0] == ("error", FAILED)
    server_peers = inet_peers(server_trace.read_text())
    peers = server_peers + inet_peers(game_trace.read_text())
    assert [peer for peer in peers if not is_loopback(peer[0])] == []
    # Not quiet by chance: the check did go out, to the proxy.
    assert (PROXY_HOST, PROXY_PORT) in server_peers
