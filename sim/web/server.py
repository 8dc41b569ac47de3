#!/usr/bin/env python3
"""A stand-in account server for Quill's online features, for tests and for trying them by hand.

It listens on 127.0.0.1 (port 0 unless --port: the system picks one), prints "port N" on its
first line of standard output, and ends after --lifetime seconds. It answers the scripts the
program calls over a state of users, stored profiles, shared macros and feedback (a JSON file,
read with --state and never written back; see fixture.json), and checks what a real server
would: the request parses, JSON bodies parse, the md5 of uploaded data matches, query values
decode.

  logon.php, register.php, modifypsd.php       the account
  queryprofile.php, submitprofile.php           stored profiles (list, download, delete, exists)
  feedback.php                                  feedback
  querysharemacro.php, submitmacro.php          shared macros (list, download, submit)
  update/<path>                                 with --update DIR: the file DIR/<path> (the update
                                                folder: "update_version.xml" and the files it names)

Fault modes make any script misbehave: --fault SCRIPT=MODE (SCRIPT "*" for all; repeatable), or
at run time a GET of /_control/fault?script=SCRIPT&mode=MODE. Modes:

  ok              normal replies (Content-Length)
  404             status 404
  split           status line, headers and body sent in separate pieces with pauses
  nohead          "HTTP/1.1 200 OK" and a header, then the close without a blank line
  cl0             Content-Length: 0 with the body sent anyway
  short           Content-Length beyond the body, then the close
  packets3        the body in three pieces; the connection stays open 20 s after them
  slow            the body in 1 KiB pieces, 5 ms apart
  chunked         one chunk per 7 bytes and the closing chunk, in one send
  chunked-split   chunks sent piece by piece with pauses
  chunked-split-end  the closing "0\\r\\n\\r\\n" split over two sends; the connection stays open
  chunked-ext     a size line with an extension ("1a;x=y")
  chunked-beyond  a size beyond the data, then the close
  chunked-endless chunks without end until the client goes (at most 4 MiB)
  silence         reads the request and never answers (until the client goes, at most 60 s)
  huge            a 2 MiB body
  big             a 200 KiB body of the reply repeated (for slow readers)
  endless         status 200 without a length, then a body without end until the client goes
                  (at most 512 MiB)
  huge-length     "Content-Length: 2147483648", then a body until the client goes (at most 512 MiB)
  trickle         the normal reply one byte every 2 s ("trickle:MS": every MS milliseconds)
  store-name      every file="..." of the reply (an update description) names "profile.dct", the
                  device folder's store ("store-name:NAME": another name)
  say:TEXT        TEXT is the reply and the script does not run (%XX in it decoded: "say:%00" a zero byte)

A POST of /_control/say?script=SCRIPT makes its body the script's reply (as say:). Other control
requests: GET /_control/state (the state as JSON), /_control/reset (the state as
loaded), /_control/holds (how each held connection ended: "client" or "timeout"). --capture FILE appends each raw request as "--- <length>\\n" + bytes + "\\n".
"""
import argparse
import copy
import hashlib
import json
import os
import re
import socket
import sys
import threading
import time
import urllib.parse

PROFILE_SIZE = 13308
PROFILE_MAGIC = 0xFCAA1245
MACRO_MAGIC = 0xFACB99A2
MAX_REQUEST = 4 << 20


class State:
    def __init__(self, data):
        self.initial = copy.deepcopy(data)
        self.reset()
        self.lock = threading.Lock()
        self.faults = {}

    def reset(self):
        d = copy.deepcopy(self.initial)
        self.users = d.get("users", {})
        self.profiles = d.get("profiles", {})
        self.macros = d.get("macros", [])
        self.feedback = d.get("feedback", [])
        self.macro_total = d.get("macro_total", 0)
        for rows in self.profiles.values():
            for p in rows:
                fill_profile(p)
        for m in self.macros:
            fill_macro(m)

    def dump(self):
        return {"users": self.users, "profiles": self.profiles, "macros": self.macros, "feedback": self.feedback}


def fill_profile(p):
    """A fixture profile without "data" gets a record of its own: the magic, its name, a pattern."""
    p.setdefault("device", "Alder 104")
    p.setdefault("time", "2026-01-01 10:00")
    if "data" not in p:
        raw = bytearray(PROFILE_SIZE)
        raw[0:4] = PROFILE_MAGIC.to_bytes(4, "little")
        name = p["name"].encode("utf-16-le")[:38]
        raw[8:8 + len(name)] = name
        for i in range(100, PROFILE_SIZE):
            raw[i] = (i * 7 + len(p["name"])) & 0xFF
        p["data"] = raw.hex()
    p.setdefault("md5", hashlib.md5(bytes.fromhex(p["data"])).hexdigest())


def fill_macro(m):
    """A fixture macro without "data" gets a record of "events" key events (default 2)."""
    for k, v in (("username", "ann"), ("text", ""), ("software", ""), ("time", "2026-01-01 10:00"),
                 ("download", "0")):
        m.setdefault(k, v)
    if "data" not in m:
        count = int(m.get("events", 2))
        raw = bytearray(104 + 12 * count)
        raw[0:4] = MACRO_MAGIC.to_bytes(4, "little")
        raw[4:8] = (0x1234).to_bytes(4, "little")
        name = m["name"].encode("utf-16-le")[:58]
        raw[20:20 + len(name)] = name
        raw[88:92] = count.to_bytes(4, "little")
        for i in range(count):
            raw[92 + 12 * i:104 + 12 * i] = bytes([1, 0x41 + i % 26, 0, 0, i & 0xFF, 0, 0, 0, 10, 0, 0, 0])
        m["data"] = raw.hex()
    if "md5" not in m:
        raw = bytes.fromhex(m["data"])
        count = int.from_bytes(raw[88:92], "little")
        m["md5"] = hashlib.md5(raw[92:92 + 12 * count]).hexdigest()


def now_text():
    return time.strftime("%Y-%m-%d %H:%M", time.localtime())


def is_hex(text):
    return len(text) % 2 == 0 and all(c in "0123456789abcdefABCDEF" for c in text)


# ---- scripts: each takes (state, query dict, body or None) and returns the reply text ----

def parse_json(body):
    if body is None:
        return None
    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(value, dict) or not all(isinstance(v, str) for v in value.values()):
        return None
    return value


def logon(st, q, body):
    j = parse_json(body)
    if j is None:
        return "error: bad request"
    u = st.users.get(j.get("username", ""))
    if u and u["psd"] == j.get("psd", "").lower():
        return "logon success"
    return "error: wrong user or password"


def register(st, q, body):
    j = parse_json(body)
    if j is None:
        return "error: bad request"
    name, real, psd, email = (j.get(k, "") for k in ("username", "real", "psd", "email"))
    if hashlib.md5(real.encode("utf-8")).hexdigest() != psd:
        return "error: digest does not match"
    if j.get("sexy") not in ("man", "woman"):
        return "error: bad sexy"
    if name in st.users:
        return "username exist"
    if any(u.get("email") == email for u in st.users.values()):
        return "email exist"
    st.users[name] = {"psd": psd, "email": email, "sexy": j["sexy"]}
    return "register success"


def modifypsd(st, q, body):
    j = parse_json(body)
    if j is None:
        return "error: bad request"
    u = st.users.get(j.get("username", ""))
    if not u or u["psd"] != j.get("oldpsd", ""):
        return "error: wrong password"
    if hashlib.md5(j.get("realpsd", "").encode("utf-8")).hexdigest() != j.get("psd"):
        return "error: digest does not match"
    u["psd"] = j["psd"]
    return "modify success"


def queryprofile(st, q, body):
    user = q.get("username")
    if user is None:
        return "error: no user"
    rows = st.profiles.setdefault(user, [])
    if "download" in q:
        for p in rows:
            if p["name"] == q["download"]:
                return p["data"] + "||||"
        return "error: no such profile"
    if "delete" in q:
        kept = [p for p in rows if p["name"] != q["delete"]]
        if len(kept) == len(rows):
            return "error: no such profile"
        st.profiles[user] = kept
        return "delete ok"
    if "profile" in q:
        return "exist" if any(p["name"] == q["profile"] for p in rows) else "none"
    return "".join("name=%s;device=%s;time=%s;md5=%s||||" % (p["name"], p["device"], p["time"], p["md5"])
                   for p in rows)


def submitprofile(st, q, body):
    j = parse_json(body)
    if j is None:
        return "error: bad request"
    user, name, device, data, md5 = (j.get(k, "") for k in ("username", "name", "device", "data", "md5"))
    if user not in st.users or not name or not device:
        return "error: bad fields"
    if len(data) != 2 * PROFILE_SIZE or not is_hex(data) or data != data.lower():
        return "error: bad data"
    raw = bytes.fromhex(data)
    if hashlib.md5(raw).hexdigest() != md5:
        return "error: md5"
    if int.from_bytes(raw[0:4], "little") != PROFILE_MAGIC:
        return "error: not a profile"
    rows = [p for p in st.profiles.setdefault(user, []) if p["name"] != name]
    rows.append({"name": name, "device": device, "time": now_text(), "md5": md5, "data": data})
    st.profiles[user] = rows
    return "submit success"


def feedback(st, q, body):
    j = parse_json(body)
    if j is None or not j.get("suggest"):
        return "error: bad request"
    st.feedback.append({"username": j.get("username", ""), "suggest": j["suggest"], "contact": j.get("contact", "")})
    return "feedback success"


def querysharemacro(st, q, body):
    if "uuid" in q:
        for m in st.macros:
            if m["uuid"] == q["uuid"]:
                m["download"] = str(int(m.get("download", "0")) + 1)
                return m["data"] + "||||"
        return "error: no such macro"
    try:
        start, count = int(q.get("start", "0")), int(q.get("range", "11"))
    except ValueError:
        return "error: bad range"
    total = st.macro_total or len(st.macros)
    fields = ("username", "name", "text", "software", "uuid", "md5", "time", "download")
    records = "".join(";".join("%s=%s" % (k, m.get(k, "")) for k in fields) + "||||"
                      for m in st.macros[start:start + count])
    return "%d||||%s" % (total, records)


def submitmacro(st, q, body):
    j = parse_json(body)
    if j is None:
        return "error: bad request"
    data, md5, uuid = j.get("data", ""), j.get("md5", ""), j.get("uuid", "")
    if j.get("username", "") not in st.users or not uuid or not is_hex(data) or len(data) < 208:
        return "error: bad fields"
    raw = bytes.fromhex(data)
    count = int.from_bytes(raw[88:92], "little")
    if int.from_bytes(raw[0:4], "little") != MACRO_MAGIC or len(raw) != 104 + 12 * count:
        return "error: not a macro"
    if hashlib.md5(raw[92:92 + 12 * count]).hexdigest() != md5:
        return "error: md5"
    if any(m["uuid"] == uuid for m in st.macros):
        return "error: uuid exists"
    st.macros.insert(0, {"username": j["username"], "name": j.get("name", ""), "text": j.get("text", ""),
                         "software": j.get("software", ""), "uuid": uuid, "md5": md5, "time": now_text(),
                         "download": "0", "data": data})
    return "submit success"


SCRIPTS = {
    "logon.php": logon, "register.php": register, "modifypsd.php": modifypsd,
    "queryprofile.php": queryprofile, "submitprofile.php": submitprofile, "feedback.php": feedback,
    "querysharemacro.php": querysharemacro, "submitmacro.php": submitmacro,
}


# ---- the connection ----

def read_request(conn):
    """The raw request bytes, its method, target and body; None when it never completed."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
        if len(data) > MAX_REQUEST:
            return None
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    parts = lines[0].split(b" ")
    if len(parts) != 3:
        return None
    length = 0
    for line in lines[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        piece = conn.recv(65536)
        if not piece:
            return None
        rest += piece
    body = rest[:length] if parts[0] == b"POST" else None
    return data[:len(head) + 4 + length], parts[0].decode(), parts[1].decode("latin-1"), body


def split_target(target):
    """Script name and decoded query of an absolute or origin-form target."""
    url = urllib.parse.urlsplit(target)
    path = url.path.lstrip("/")
    try:
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True,
                                                             errors="strict").items()}
    except UnicodeDecodeError:
        query = None
    return path, query


def send_pieces(conn, pieces, pause=0.05):
    for p in pieces:
        conn.sendall(p)
        time.sleep(pause)


HOLDS = []  # per held connection: "client" when the client closed it, "timeout" when the hold ran out


def hold_open(conn, seconds):
    """Keeps the connection until the client closes it or the time runs out."""
    conn.settimeout(seconds)
    how = "client"
    try:
        while conn.recv(4096):
            pass
    except socket.timeout:
        how = "timeout"
    except OSError:
        pass
    HOLDS.append(how)


def chunks_of(body, size):
    out = []
    for i in range(0, len(body), size):
        part = body[i:i + size]
        out.append(b"%x\r\n" % len(part) + part + b"\r\n")
    return out


def answer(conn, mode, status, body):
    ok_line = b"HTTP/1.1 200 OK\r\n"
    if status != 200 or mode == "404":
        text = b"not found"
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % len(text) + text)
        return
    plain = ok_line + b"Content-Type: text/html; charset=utf-8\r\n"
    chunk_head = ok_line + b"Transfer-Encoding: chunked\r\n\r\n"
    if mode == "ok":
        conn.sendall(plain + b"Content-Length: %d\r\n\r\n" % len(body) + body)
    elif mode == "split":
        send_pieces(conn, [b"HTTP/1.1 20", b"0 OK\r\nContent-Type: text/html\r\n", b"Content-Length: %d\r" % len(body),
                           b"\n\r", b"\n" + body[:3], body[3:]])
    elif mode == "nohead":
        conn.sendall(ok_line + b"Content-Length: %d\r\n" % len(body))
    elif mode == "cl0":
        conn.sendall(plain + b"Content-Length: 0\r\n\r\n" + body)
    elif mode == "short":
        conn.sendall(plain + b"Content-Length: %d\r\n\r\n" % (len(body) + 100) + body)
    elif mode == "packets3":
        third = max(1, len(body) // 3)
        send_pieces(conn, [plain + b"Content-Length: %d\r\n\r\n" % len(body) + body[:third], body[third:2 * third],
                           body[2 * third:]], pause=0.1)
        hold_open(conn, 20)
    elif mode == "slow":
        conn.sendall(plain + b"Content-Length: %d\r\n\r\n" % len(body))
        send_pieces(conn, [body[i:i + 1024] for i in range(0, len(body), 1024)], pause=0.005)
    elif mode == "chunked":
        conn.sendall(chunk_head + b"".join(chunks_of(body, 7)) + b"0\r\n\r\n")
    elif mode == "chunked-split":
        send_pieces(conn, [chunk_head] + chunks_of(body, 7) + [b"0\r\n\r\n"], pause=0.02)
    elif mode == "chunked-split-end":
        send_pieces(conn, [chunk_head + b"".join(chunks_of(body, 7)) + b"0\r\n", b"\r\n"], pause=0.1)
        hold_open(conn, 20)
    elif mode == "chunked-ext":
        conn.sendall(chunk_head + chunks_of(body, 7)[0] + b"1a;x=y\r\n" + b"z" * 26 + b"\r\n0\r\n\r\n")
    elif mode == "chunked-beyond":
        conn.sendall(chunk_head + chunks_of(body, 7)[0] + b"%x\r\n" % (len(body) + 4096) + body)
    elif mode == "chunked-endless":
        conn.sendall(chunk_head)
        sent = 0
        while sent < (4 << 20):
            conn.sendall(b"400\r\n" + b"e" * 1024 + b"\r\n")
            sent += 1024
    elif mode == "silence":
        hold_open(conn, 60)
    elif mode in ("endless", "huge-length"):
        length = b"Content-Length: 2147483648\r\n" if mode == "huge-length" else b""
        conn.sendall(plain + length + b"\r\n")
        piece = b"e" * 65536
        for _ in range((512 << 20) // len(piece)):
            conn.sendall(piece)
    elif mode == "trickle" or mode.startswith("trickle:"):
        pause = int(mode[8:]) / 1000.0 if mode.startswith("trickle:") else 2.0
        whole = plain + b"Content-Length: %d\r\n\r\n" % len(body) + body
        for i in range(len(whole)):
            conn.sendall(whole[i:i + 1])
            time.sleep(pause)
    elif mode == "huge":
        big = (body or b"x") * ((2 << 20) // max(1, len(body)) + 1)
        big = big[:2 << 20]
        conn.sendall(plain + b"Content-Length: %d\r\n\r\n" % len(big))
        conn.sendall(big)
    elif mode == "big":
        big = ((body or b"x") * ((200 << 10) // max(1, len(body)) + 1))[:200 << 10]
        conn.sendall(plain + b"Content-Length: %d\r\n\r\n" % len(big) + big)
    else:
        conn.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")


def update_file(folder, rel):
    """The bytes of a regular file inside the update folder; None for anything else."""
    if not folder:
        return None
    root = os.path.realpath(folder)
    full = os.path.realpath(os.path.join(root, urllib.parse.unquote(rel)))
    if not full.startswith(root + os.sep) or not os.path.isfile(full):
        return None
    with open(full, "rb") as f:
        return f.read()


def control(st, path, query, body):
    if path == "_control/fault":
        st.faults[query.get("script", "*")] = query.get("mode", "ok")
        return "ok"
    if path == "_control/say":
        st.faults[query.get("script", "*")] = "say:" + urllib.parse.quote(body.decode("latin-1"), safe="")
        return "ok"
    if path == "_control/reset":
        st.reset()
        st.faults.clear()
        return "ok"
    if path == "_control/holds":
        return ",".join(HOLDS)
    if path == "_control/state":
        return json.dumps(st.dump())
    return None


def handle(conn, st, capture):
    conn.settimeout(30)
    try:
        req = read_request(conn)
        if req is None:
            return
        raw, method, target, body = req
        path, query = split_target(target)
        if path.startswith("_control/"):
            text = control(st, path, query or {}, body or b"")
            answer(conn, "ok", 200 if text is not None else 404, (text or "").encode("utf-8"))
            return
        if capture:
            with st.lock, open(capture, "ab") as f:
                f.write(b"--- %d\n" % len(raw) + raw + b"\n")
        script = SCRIPTS.get(path)
        # The reply is made under the lock and sent without it: a slow one holds no other.
        with st.lock:
            mode = st.faults.get(path, st.faults.get("*", "ok"))
            if path.startswith("update/") and not mode.startswith("say:"):
                data = update_file(st.update_dir, path[len("update/"):])
                status, reply = 200 if data is not None else 404, data or b""
            elif script is None:
                status, reply = 404, b""
            elif mode.startswith("say:"):
                mode, status, reply = "ok", 200, urllib.parse.unquote(mode[4:]).encode("utf-8")
            elif query is None:
                status, reply = 200, b"error: query"
            else:
                status, reply = 200, script(st, query, body).encode("utf-8")
        if mode == "store-name" or mode.startswith("store-name:"):
            name = mode[11:] if mode.startswith("store-name:") else "profile.dct"
            reply = re.sub(rb'file="[^"]*"', b'file="' + name.encode("utf-8") + b'"', reply)
            mode = "ok"
        answer(conn, mode, status, reply)
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--state", help="the JSON state to start from (default: none)")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--lifetime", type=float, default=600, help="seconds before the server ends")
    ap.add_argument("--fault", action="append", default=[], help="SCRIPT=MODE")
    ap.add_argument("--capture", help="file the raw requests are appended to")
    ap.add_argument("--update", help="the update folder, served under /update/")
    args = ap.parse_args()

    data = {}
    if args.state:
        with open(args.state, encoding="utf-8") as f:
            data = json.load(f)
    st = State(data)
    st.update_dir = args.update
    for f in args.fault:
        script, _, mode = f.partition("=")
        st.faults[script] = mode
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(32)
    print("port %d" % srv.getsockname()[1], flush=True)
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        srv.settimeout(max(0.05, min(1.0, end - time.monotonic())))
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            continue
        threading.Thread(target=handle, args=(conn, st, args.capture), daemon=True).start()
    srv.close()


if __name__ == "__main__":
    sys.exit(main())
