"""A stand-in for the release service: HTTPS on 127.0.0.1 with a certificate from
a test certificate authority made with openssl when the test runs. Nothing secret
is kept in the repository, and only the Wine prefix is told to trust the authority
(for as long as the test needs it)."""
from __future__ import annotations

import json
import socket
import ssl
import subprocess
import threading
from contextlib import contextmanager
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from harness import BIN, WINE_RUN, run_to_end, windows_path


def _openssl(*args, cwd: Path):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class Authority:
    """A certificate authority and one server certificate it signed for localhost (and 127.0.0.1)."""

    def __init__(self, directory: Path, name: str):
        self.dir = Path(directory) / name
        self.dir.mkdir(parents=True, exist_ok=True)
        d = self.dir
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                 "-days", "2", "-subj", f"/CN=QuendaKit test authority {name}",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 cwd=d)
        _openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=d)
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                 "-subj", "/CN=localhost", cwd=d)
        (d / "server.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                      "extendedKeyUsage=serverAuth\n"
                                      "basicConstraints=CA:FALSE\n")
        _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=d)
        self.ca_der = d / "ca.der"
        self.cert = d / "server.pem"
        self.key = d / "server.key"

    def _root_store(self, verb: str):
        proc = run_to_end([str(WINE_RUN), str(BIN / "qk-root-store.exe"), verb, windows_path(self.ca_der)],
                          timeout=120, stdin=subprocess.DEVNULL)
        assert proc.returncode == 0, (verb, proc.stdout, proc.stderr)

    @contextmanager
    def trusted(self):
        """The Wine prefix trusts this authority inside the block."""
        self._root_store("add")
        try:
            yield self
        finally:
            self._root_store("remove")


@dataclass
class Answer:
    status: int = 200
    body: bytes = b""


@dataclass
class Request:
    method: str
    path: str
    headers: dict
    tls_version: str


@dataclass
class _State:
    answer: Answer = field(default_factory=Answer)
    requests: list = field(default_factory=list)
    connections: int = 0


def release_answer(tag: str, pad_to: int | None = None) -> bytes:
    """A latest-release document with the given tag, padded with white space to an exact size."""
    body = json.dumps({"url": "https://example.invalid/releases/1", "id": 1, "tag_name": tag,
                       "name": f"QuendaKit {tag}", "draft": False, "prerelease": False, "assets": []}).encode()
    if pad_to is not None:
        assert pad_to >= len(body)
        body += b" " * (pad_to - len(body))
    return body


class ReleaseServer:
    """Answers every request with the current Answer and records what it was asked."""

    def __init__(self, authority: Authority):
        state = _State()
        self.state = state

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                state.requests.append(Request("GET", self.path, {k.lower(): v for k, v in self.headers.items()},
                                              self.connection.version()))
                answer = state.answer
                self.send_response(answer.status)
                self.send_header("Content-Type", "application/json; charset=utf-8")
                self.send_header("Content-Length", str(len(answer.body)))
                self.end_headers()
                self.wfile.write(answer.body)

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(authority.cert, authority.key)

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake runs on the connection's own thread, so a client that
                # rejects the certificate holds up no one else.
                state.connections += 1
                try:
                    tls = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                self.RequestHandlerClass(tls, client_address, self)

            def handle_error(self, request, client_address):
                pass

        self._server = Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def answer(self, body: bytes | str, status: int = 200):
        self.state.answer = Answer(status, body.encode() if isinstance(body, str) else body)
        self.state.requests.clear()
        self.state.connections = 0

    @property
    def connections(self) -> int:
        return self.state.connections

    @property
    def requests(self) -> list:
        return list(self.state.requests)

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class SilentServer:
    """Accepts connections and never answers. With an authority it first completes the
    TLS handshake and reads the request; without one it never sends a byte."""

    def __init__(self, authority: Authority | None = None):
        self._context = None
        if authority is not None:
            self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._context.load_cert_chain(authority.cert, authority.key)
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(8)
        self.port = self._socket.getsockname()[1]
        self.accepted = 0
        self.requests_read = 0
        self._held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            self.accepted += 1
            self._held.append(connection)
            if self._context is not None:
                threading.Thread(target=self._read_request, args=(connection,), daemon=True).start()

    def _read_request(self, connection):
        try:
            tls = self._context.wrap_socket(connection, server_side=True)
            self._held.append(tls)
            if tls.recv(4096).startswith(b"GET "):
                self.requests_read += 1
        except (ssl.SSLError, OSError):
            pass

    def close(self):
        try:
            self._socket.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept on Linux
        except OSError:
            pass
        self._socket.close()
        for connection in self._held:
            connection.close()
