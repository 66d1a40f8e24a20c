"""Runs our Windows programs under Wine for the end-to-end tests, the benches and the scripts.

    wine   the session (one X display, one Wine server: tests/harness/wine.sh), runs with their output in files,
           the one rule for starting a program once more when Wine never started it
    game   a game folder of a test's own; one whole run of the simulated game and its result lines; the log
    live   the game driven one action at a time
    png    the game's screenshots
"""
from .game import LOG_LINE, Game, Result, Run, parse_result, unquote
from .live import ACTION_TIMEOUT, LiveGame, eventually
from .png import GAME_RGB, Image, near
from .wine import (BIN, BUILD, PROXY_HOST, PROXY_PORT, ROOT, RUSSIAN, WESTERN, WINE_RUN, closed_port, lane,
                   run_started, run_to_end, server_pid, session, wait_closed, windows_path, wine_env, wine_start_failed)

__all__ = ["ACTION_TIMEOUT", "BIN", "BUILD", "GAME_RGB", "LOG_LINE", "PROXY_HOST", "PROXY_PORT", "ROOT", "RUSSIAN",
           "WESTERN", "WINE_RUN", "Game", "Image", "LiveGame", "Result", "Run", "closed_port", "eventually", "lane",
           "near", "parse_result", "run_started", "run_to_end", "server_pid", "session", "unquote", "wait_closed",
           "windows_path", "wine_env", "wine_start_failed"]
