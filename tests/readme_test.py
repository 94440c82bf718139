#!/usr/bin/env python3
"""The README's console blocks, run top to bottom in one shell from the repository's root: each
`$ command` must print what the README shows under it (time stamps and process ids masked).

    readme_test.py ROOT TARN_BINARY

scripts/tarn runs TARN_BINARY instead of building. The fetch tour's ports 8080 (its server),
8081 (no server) and 8082 (the web API's server) become free ports of this machine, so that
runs at once do not meet; a command that starts a server is followed by a wait until the server
answers. Whatever the shell left running is stopped at the end.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile

SERVER_PORT, NO_SERVER_PORT, API_PORT = "8080", "8081", "8082"
MASKS = [
    (re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "), "<time> "),
    (re.compile(r"tarn\[\d+:\d+\]"), "tarn[<pid>:<tid>]"),
]


def console_blocks(readme):
    """Each console block as (line number, [(command, [expected lines])])."""
    blocks, block, start = [], None, 0
    for number, line in enumerate(readme.splitlines(), 1):
        if block is None:
            if line.strip() == "```console":
                block, start = [], number
        elif line.strip() == "```":
            blocks.append((start, block))
            block = None
        elif line.startswith("$ "):
            block.append((line[2:], []))
        elif block:
            block[-1][1].append(line)
        else:
            raise SystemExit(f"README.md:{number}: console block output before any command")
    return blocks


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return str(probe.getsockname()[1])


def masked(lines):
    for pattern, mask in MASKS:
        lines = [pattern.sub(mask, line) for line in lines]
    return lines


def script_for(commands, outputs, ports):
    """One bash script: each command with its output (standard error with it) in a file."""
    lines = []
    for number, command in enumerate(commands):
        lines.append(f"{{ {command}\n}} > {outputs}/{number} 2>&1")
        if "http.server" in command or "api_server" in command:
            port = next(p for p in ports.values() if p in command)
            lines.append(
                f"for _ in $(seq 200); do (: > /dev/tcp/127.0.0.1/{port}) "
                "2>/dev/null && break; sleep 0.05; done")
    return "\n".join(lines) + "\n"


def main(root, tarn):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        blocks = console_blocks(readme.read())
    ports = {SERVER_PORT: free_port(), NO_SERVER_PORT: free_port(), API_PORT: free_port()}

    def with_ports(text):
        return re.sub(r"\b(8080|8081|8082)\b", lambda match: ports[match.group(1)], text)

    steps = [(start, with_ports(command), [with_ports(line) for line in expected])
             for start, block in blocks for command, expected in block]
    environment = dict(os.environ, TARN_BINARY=tarn, LC_ALL="C.UTF-8")
    with tempfile.TemporaryDirectory() as outputs:
        shell = subprocess.Popen(["bash", "-c", script_for([s[1] for s in steps], outputs, ports)],
                                 cwd=root, env=environment, start_new_session=True)
        try:
            shell.wait(timeout=300)
        finally:
            try:
                os.killpg(shell.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        failures = 0
        for number, (start, command, expected) in enumerate(steps):
            with open(os.path.join(outputs, str(number)), encoding="utf-8",
                      errors="backslashreplace") as output:
                text = output.read()
            actual = text[:-1].split("\n") if text.endswith("\n") else text.split("\n")
            if text == "":
                actual = []
            if masked(actual) != masked(expected):
                failures += 1
                print(f"README.md, the block at line {start}: $ {command}")
                print("  shown:\n" + "".join(f"    {line}\n" for line in expected) +
                      "  printed:\n" + "".join(f"    {line}\n" for line in actual))
    print(f"{len(steps)} commands of {len(blocks)} console blocks, {failures} printed otherwise")
    return 1 if failures or not steps else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
