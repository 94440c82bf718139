# A client of one resident tarn serve, on line-buffered text pipes; run from the repository's root.
import json
import subprocess

def quoted(text):
    """A Python string as AppleScript text: the five escapes the statements read."""
    for plain, escaped in (("\\", "\\\\"), ('"', '\\"'), ("\n", "\\n"), ("\r", "\\r"), ("\t", "\\t")):
        text = text.replace(plain, escaped)
    return '"' + text + '"'

class Tarn:
    """One resident tarn: every statement gets exactly one reply line."""

    def __init__(self):
        self.process = subprocess.Popen(["scripts/tarn", "-q", "serve"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)

    def send(self, statement):
        self.process.stdin.write(statement + "\n")
        reply = self.process.stdout.readline().rstrip("\n")
        if reply.startswith("error "):
            raise ValueError(reply)
        return reply

    def close(self):
        self.process.stdin.close()
        return self.process.wait()

tarn = Tarn()
print(tarn.send('read JSON from ' + quoted('{"name":"Ann","tags":[1,2]}')))
made = tarn.send('make JSON from {name:"Ann", tags:{1, 2}}')
print(json.loads(json.loads(made, strict=False)))   # the reply is quoted JSON text
try:
    tarn.send('reed JSON from "x"')
except ValueError as error:
    print("refused:", error)
print(tarn.send('read JSON from "[true,null]"'))
print("exit status", tarn.close())
