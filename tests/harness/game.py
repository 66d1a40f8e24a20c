"""Runs the simulated game (blitz-sim.exe) under Wine with QuendaKit loaded, in a
game folder of the test's own, and reads back what happened: the result line
of every action, the log and the files left behind.

    game = Game(tmp_path)
    game.write("quendakit/ModA/Data/a.txt", "from ModA")
    run = game.run(["wait-log Quendakit v2.4.0 10", r"open Data\\a.txt"])
    assert run["open"]["line"] == "from ModA"
"""
from __future__ import annotations

import json
import re
import shutil
from dataclasses import dataclass, field
from pathlib import Path

from .wine import BIN, WINE_RUN, run_started, run_to_end, windows_path, wine_env

LOG_LINE = re.compile(r"^\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\] \[(trace|debug|info|warning|error|critical)\] (.*)$")
_FIELD = re.compile(r'([A-Za-z][\w-]*)=("(?:[^"\\]|\\.)*"|\S*)')


def unquote(value: str) -> str:
    """Reverses the quoting of a result value: \\\\, \\" and \\xNN escapes."""
    if not (len(value) >= 2 and value[0] == '"' and value[-1] == '"'):
        return value
    out, i, body = [], 0, value[1:-1]
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt == "x" and i + 3 < len(body):
                out.append(chr(int(body[i + 2 : i + 4], 16)))
                i += 4
                continue
            out.append(nxt)
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


@dataclass
class Result:
    """One result line: the action's name, the text after it, its key=value fields."""

    action: str
    text: str
    fields: dict = field(default_factory=dict)

    def __getitem__(self, key: str) -> str:
        return self.fields[key]

    def get(self, key: str, default=None):
        return self.fields.get(key, default)

    def json(self, key: str):
        return json.loads(self.fields[key])


def parse_result(line: str) -> Result:
    name, _, text = line.partition(" ")
    fields = {m.group(1): unquote(m.group(2)) for m in _FIELD.finditer(text)}
    return Result(name, text, fields)


@dataclass
class Run:
    returncode: int
    results: list
    stdout: str
    stderr: str

    def __getitem__(self, action: str) -> Result:
        """The first result of an action."""
        for r in self.results:
            if r.action == action:
                return r
        raise KeyError(f"no result for {action!r}; got {[r.action for r in self.results]}\n{self.stderr}")

    def all(self, action: str) -> list:
        return [r for r in self.results if r.action == action]


class Game:
    """A game folder holding a copy of the simulated game under the given name."""

    def __init__(self, root: Path, exe_name: str = "blitz-sim.exe", variant: str = "blitz-sim", subdir: str = "game"):
        self.dir = Path(root) / subdir
        self.dir.mkdir(parents=True, exist_ok=True)
        self.exe_name = exe_name
        shutil.copy2(BIN / f"{variant}.exe", self.dir / exe_name)
        self.mods = self.dir / "quendakit"

    def path(self, relative: str) -> Path:
        return self.dir / relative

    def write(self, relative: str, text: str | bytes) -> Path:
        target = self.dir / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            target.write_bytes(text)
        else:
            target.write_bytes(text.encode("utf-8"))
        return target

    def launch(self, dll, env: dict | None, args) -> tuple:
        """The command line and environment that start the game reading its script from standard input."""
        command = [str(WINE_RUN), self.exe_name]
        if dll is not None:
            dll_path = {"test": BIN / "quendakit-test.dll", "product": BIN / "quendakit.dll"}.get(dll, dll)
            command += ["--load", windows_path(Path(dll_path))]
        command += ["--script", "-", *args]
        return command, wine_env(env)

    def run(self, actions, dll: str | Path | None = "test", env: dict | None = None, args=(), timeout: float = 180,
            quit: bool = True, under=()) -> Run:
        """Starts the game with the DLL ("test": quendakit-test.dll, "product": quendakit.dll, a path, or None),
        runs the actions and returns their results once the game has ended. `under` is a command that the game's
        command line is appended to (a tracer)."""
        if isinstance(actions, str):
            actions = [a for a in actions.splitlines() if a.strip()]
        actions = list(actions)
        if quit and (not actions or actions[-1] != "quit"):
            actions.append("quit")
        command, full_env = self.launch(dll, env, args)
        command = [*under, *command]
        script = ("\n".join(actions) + "\n").encode("utf-8")
        proc = run_started(lambda: run_to_end(command, timeout, cwd=self.dir, input=script, env=full_env))
        stdout = proc.stdout.decode("utf-8", "replace")
        results = [parse_result(line) for line in stdout.splitlines() if line.strip()]
        return Run(proc.returncode, results, stdout, proc.stderr.decode("utf-8", "replace"))

    @property
    def log_file(self) -> Path:
        return self.mods / "quendakit.log.txt"

    def log_bytes(self) -> bytes:
        return self.log_file.read_bytes() if self.log_file.exists() else b""

    def log_lines(self) -> list:
        """The log's lines as (level, message), checking each line's form on the way."""
        lines = []
        text = self.log_bytes().decode("utf-8", "replace")
        for raw in text.split("\r\n"):
            if raw == "":
                lines.append((None, ""))
                continue
            match = LOG_LINE.match(raw)
            assert match, f"malformed log line: {raw!r}"
            lines.append((match.group(5), match.group(6)))
        if lines and lines[-1] == (None, ""):
            lines.pop()
        return lines

    def log_messages(self) -> list:
        return [message for _, message in self.log_lines()]
