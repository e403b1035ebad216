#!/usr/bin/env python3
# A scripted check of the send queue and the batches against real servers
# with their default connect classes (ngircd's penalties, InspIRCd's fake
# lag, 4096-byte receive queue), on loopback:
#
#   bench/sendq_check.py ngircd|inspircd|ergo|hybrid join|flood8|flood20|massdeop [runs]
#
# join: 50 known users join at once; flood8/flood20: 30 flooders send 8 or
# 20 lines each in one write (FL 5, FPL 1); massdeop: an unknown operator
# deops 40 protected users (MDL 3, MPL 2). Prints one line of figures per
# run. Run as root (the bot is started as nobody); VORN_BIN names the
# program (build/vorn), SENDQ="burst rate [bytes]" adds a SENDQ line,
# KICKTARGETS=n a KICKTARGETS line,
# KEEP=1 keeps the working directory (the bot's debug log is debug.log).
#
# The flood cases print, beside the total, the time from each flooder's
# limit line (his fifth, as the channel sees it) to his kick: the bot's own
# part. On InspIRCd's default class the server's fake lag holds the
# flooders' own lines (without any bot, the last flooder's fifth line
# reaches the channel after about 108 seconds), so the total measures the
# server there; on ngircd the server takes about three of the bot's
# commands a second.
import os, socket, subprocess, sys, time, tempfile, shutil, select, threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VORN = os.environ.get("VORN_BIN", os.path.join(ROOT, "build", "vorn"))
HELP = os.path.join(ROOT, "examples", "vorn.help")

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def start_server(kind, d):
    port = free_port()
    if kind == "ngircd":
        conf = os.path.join(d, "ngircd.conf")
        open(conf, "w").write(f"""[Global]
  Name = irc.vorn.test
  Info = measure
  Listen = 127.0.0.1
  Ports = {port}
  PidFile = {d}/ngircd.pid
[Limits]
  MaxConnectionsIP = 0
  MaxJoins = 0
  MaxNickLength = 9
[Options]
  DNS = no
  Ident = no
  PAM = no
  RequireAuthPing = no
""")
        p = subprocess.Popen(["/usr/sbin/ngircd", "-n", "-f", conf], stdout=open(d + "/ircd.log", "w"), stderr=subprocess.STDOUT)
    elif kind == "inspircd":
        conf = os.path.join(d, "inspircd.conf")
        open(d + "/motd", "w").write("measure\n")
        open(conf, "w").write(f"""<server name="irc.vorn.test" description="measure" network="VornNet">
<admin name="Vorn" nick="Vorn" email="vorn@localhost">
<bind address="127.0.0.1" port="{port}" type="clients">
<connect allow="*" localmax="1000" globalmax="1000" maxchans="100" resolvehostnames="no">
<files motd="{d}/motd">
<dns server="127.0.0.1" timeout="1">
<pid file="{d}/inspircd.pid">
<limits maxnick="9">
<security maxtargets="20">
""")
        p = subprocess.Popen(["/usr/sbin/inspircd", "--nofork", "--nopid", "--runasroot", "--config", conf], stdout=open(d + "/ircd.log", "w"), stderr=subprocess.STDOUT)
    elif kind == "hybrid":
        # Debian's ircd-hybrid (scripts/fetch-ircds) with its default class
        # and flood limits: only the per-address limits raised, and its
        # look-ups answered NXDOMAIN at once by a stand-in resolver; in a
        # private mount namespace, its modules where it was built to find them
        root = os.environ.get("VORN_IRCD_ROOT", os.path.join(ROOT, ".ircds"))
        hy = os.path.join(root, "ircd-hybrid")
        dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        addr = f"127.53.{os.getpid() % 250 + 1}.{port % 250 + 1}"
        dns.bind((addr, 53))
        def answer():
            while True:
                q, a = dns.recvfrom(512); e = 12
                while e < len(q) and q[e]: e += q[e] + 1
                r = bytearray(q[:min(e + 5, len(q))]); r[2] = 0x80 | (r[2] & 1); r[3] = 0x83; r[6:12] = bytes(6)
                dns.sendto(bytes(r), a)
        threading.Thread(target=answer, daemon=True).start()
        open(os.path.join(d, "resolv.conf"), "w").write(f"nameserver {addr}\n")
        open(os.path.join(d, "ircd.conf"), "w").write(f"""serverinfo {{ name = "irc.vorn.test"; description = "measure"; network_name = "VornNet"; network_description = "measure"; hub = no; default_max_clients = 1000; max_nick_length = 9; }};
admin {{ name = "Vorn"; description = "Vorn"; email = "<vorn@localhost>"; }};
class {{ name = "users"; ping_time = 90 seconds; number_per_ip_local = 1000; number_per_ip_global = 1000; max_number = 1000; sendq = 100 kbytes; }};
listen {{ host = "127.0.0.1"; port = {port}; }};
auth {{ user = "*@*"; class = "users"; }};
general {{ throttle_count = 1000; throttle_time = 0 seconds; invisible_on_connect = no; }};
log {{ use_logging = no; }};
""")
        os.chmod(d, 0o777)
        script = (f"mount --bind {hy}/usr/lib/ircd-hybrid /usr/lib/ircd-hybrid && mount --bind {d}/resolv.conf /etc/resolv.conf && "
                  f"exec setpriv --reuid=65534 --regid=65534 --clear-groups -- {hy}/usr/sbin/ircd-hybrid -foreground -configfile {d}/ircd.conf -pidfile {d}/ircd.pid -logfile {d}/hybrid.log")
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(root, "libltdl7", "usr", "lib", "x86_64-linux-gnu"))
        p = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script], env=env, stdout=open(d + "/ircd.log", "w"), stderr=subprocess.STDOUT)
    else:
        # Ergo's shipped configuration, fakelag on (5 lines, then 2 a second):
        # only the listener, the language files, the clients' own user
        # names and addresses changed (loopback is exempt from its per-address
        # limits)
        ergo = os.environ.get("VORN_ERGO", os.path.join(ROOT, "..", "shared", "servers", "ergo", "ergo"))
        out, skipping, section, cloaking = [], False, "", False
        for line in open(os.path.join(os.path.dirname(ergo), "default.yaml")).read().split("\n"):
            if line and line[0] not in " #": section = line
            if skipping:
                if not line.startswith("    unix-bind-mode:"): continue
                skipping = False
            if line == "    listeners:":
                out += [line, f'        "127.0.0.1:{port}":']; skipping = True; continue
            if line.startswith("    coerce-ident:"): continue
            if line == "    default-user-modes: +i": line = '    default-user-modes: ""'
            if line == "    ip-cloaking:": cloaking = True
            elif cloaking and line == "        enabled: true": line = "        enabled: false"; cloaking = False
            if section == "languages:" and line == "    enabled: true": line = "    enabled: false"
            out.append(line)
        open(os.path.join(d, "ircd.yaml"), "w").write("\n".join(out))
        open(os.path.join(d, "ergo.motd"), "w").write("measure\n")
        subprocess.run([ergo, "initdb", "--conf", "ircd.yaml", "--quiet"], cwd=d, check=True)
        p = subprocess.Popen([ergo, "run", "--conf", "ircd.yaml"], cwd=d, stdout=open(d + "/ircd.log", "w"), stderr=subprocess.STDOUT)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close(); return p, port
        except OSError:
            time.sleep(0.1)
    raise SystemExit("server did not start")

class Client:
    def __init__(self, port, nick, user):
        self.nick = nick
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.setblocking(False)
        self.buf = b""
        self.lines = []   # (time, line)
        self.send(f"NICK {nick}\r\nUSER {user} 0 * :m")
    def send(self, text):
        data = (text + "\r\n").encode()
        self.s.setblocking(True); self.s.sendall(data); self.s.setblocking(False)
    def pump(self):
        got = False
        while True:
            try:
                d = self.s.recv(65536)
            except BlockingIOError:
                return got
            except OSError:
                return got
            if not d:
                return got
            got = True
            self.buf += d
            while b"\n" in self.buf:
                l, self.buf = self.buf.split(b"\n", 1)
                l = l.rstrip(b"\r").decode("utf-8", "replace")
                if l.startswith("PING"):
                    self.send("PONG" + l[4:])
                self.lines.append((time.monotonic(), l))

def pump_all(clients, secs):
    end = time.monotonic() + secs
    while True:
        left = end - time.monotonic()
        if left <= 0: return
        r, _, _ = select.select([c.s for c in clients], [], [], min(left, 0.05))
        for c in clients:
            if c.s in r: c.pump()

def wait_until(clients, pred, secs):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if pred(): return True
        pump_all(clients, 0.05)
    return pred()

def welcomed(c): return any(" 001 " in l for _, l in c.lines)

def parse(l):
    # (nick, command, params)
    pre = ""
    if l.startswith(":"):
        pre, l = l[1:].split(" ", 1)
    if " :" in l:
        head, trail = l.split(" :", 1); parts = head.split() + [trail]
    else:
        parts = l.split()
    return pre.split("!")[0], parts[0], parts[1:]

def start_bot(d, port, userlist, extra):
    bd = os.path.join(d, "bot"); os.makedirs(bd + "/randfiles")
    open(bd + "/vorn.set", "w").write(f"SERVER 127.0.0.1 {port}\n" + (("SENDQ " + os.environ["SENDQ"] + "\n") if os.environ.get("SENDQ") else "") + (("KICKTARGETS " + os.environ["KICKTARGETS"] + "\n") if os.environ.get("KICKTARGETS") else "") + f"NICK Vorn\nLOGIN qvorn\nIRCNAME m\nCMDCHAR !\nUSERFILE u.list\nSET CDELAY 1\nCHANNEL #vorn\nTOG WAVE 0\n" + "".join(e + "\n" for e in extra))
    open(bd + "/u.list", "w").write(userlist)
    shutil.copy(HELP, bd + "/vorn.help")
    for root, dirs, files in os.walk(bd):
        for x in dirs + files: os.chown(os.path.join(root, x), 65534, 65534)
    os.chown(bd, 65534, 65534)
    return subprocess.Popen(["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", VORN, "-d", "-r", "300", "-f", "vorn.set"], cwd=bd, stdin=open(bd + "/debug.log", "w"), stdout=open(bd + "/bot.log", "w"), stderr=subprocess.STDOUT)

def entry(handle, mask, chan, level, aop, prot=0):
    s = f"\nhandle\t\t{handle}\nmask\t\t{mask}\n" + ("aop\n" if aop else "") + f"channel\t\t{chan}\naccess\t\t{level}\n"
    if prot: s += f"prot\t\t{prot}\n"
    return s

def setup(kind, userlist, extra):
    d = tempfile.mkdtemp(prefix="sqm")
    os.chmod(d, 0o755)
    srv, port = start_server(kind, d)
    bot = start_bot(d, port, entry("owner", "*!*owner@*", "*", 100, True) + userlist, extra)
    owner = Client(port, "Owner", "owner")
    wait_until([owner], lambda: welcomed(owner), 10)
    # the bot on the channel first (it creates it and holds op)
    ok = False
    for _ in range(30):
        owner.send("NAMES #vorn")
        if wait_until([owner], lambda: any(" 366 " in l for _, l in owner.lines), 5) and \
                any(" 353 " in l and "@Vorn" in l for _, l in owner.lines):
            ok = True; break
        owner.lines.clear(); pump_all([owner], 0.5)
    if not ok: raise SystemExit("bot not opped on #vorn")
    owner.lines.clear()
    owner.send("JOIN #vorn")
    if not wait_until([owner], lambda: any(parse(l)[1] == "MODE" and "Owner" in l for _, l in owner.lines), 20):
        raise SystemExit("owner not opped")
    return d, srv, bot, port, owner

def teardown(d, srv, bot, clients):
    for c in clients:
        try: c.s.close()
        except OSError: pass
    bot.terminate(); srv.terminate()
    try: bot.wait(5)
    except Exception: bot.kill()
    try: srv.wait(5)
    except Exception: srv.kill()
    if not os.environ.get("KEEP"): shutil.rmtree(d, ignore_errors=True)
    else: print("kept", d)

def connect_many(port, prefix, user, n, owner):
    cs = [Client(port, f"{prefix}{i}", user) for i in range(n)]
    wait_until(cs + [owner], lambda: all(welcomed(c) for c in cs), 30)
    return cs

def bot_disconnected(owner):
    return any(parse(l)[1] == "QUIT" and parse(l)[0] == "Vorn" for _, l in owner.lines)

def case_join(kind):
    d, srv, bot, port, owner = setup(kind, entry("known", "*!*known@*", "#vorn", 10, True), [])
    cs = connect_many(port, "k", "known", 50, owner)
    pump_all(cs + [owner], 2.0)  # the bucket refills
    owner.lines.clear()
    t0 = time.monotonic()
    for c in cs: c.send("JOIN #vorn")
    opped = {}; modelines = 0
    def check():
        nonlocal modelines
        modelines = 0
        for t, l in owner.lines:
            n, cmd, p = parse(l)
            if cmd == "MODE" and n == "Vorn" and "+o" in p[1]:
                modelines += 1
                for x in p[2:]: opped.setdefault(x, t)
        return len([x for x in opped if x.startswith("k")]) >= 50
    ok = wait_until(cs + [owner], check, 120)
    last = max(opped.values()) - t0 if opped else -1
    teardown(d, srv, bot, cs + [owner])
    return dict(all_opped=ok, last_op_s=round(last, 2), mode_lines=modelines)

def case_flood(kind, lines_each):
    d, srv, bot, port, owner = setup(kind, "", ["SET FL 5", "SET FPL 1"])
    cs = connect_many(port, "f", "flooder", 30, owner)
    for c in cs: c.send("JOIN #vorn")
    wait_until(cs + [owner], lambda: sum(1 for _, l in owner.lines if parse(l)[1] == "JOIN") >= 30, 60)
    pump_all(cs + [owner], 12.0)  # flooders' and bot's penalties pass
    owner.lines.clear()
    t0 = time.monotonic()
    for c in cs:
        c.send("\r\n".join(f"PRIVMSG #vorn :flood {i} from {c.nick}" for i in range(lines_each)))
    kicks = {}; kicklines = 0
    def check():
        nonlocal kicklines
        kicks.clear(); kicklines = 0
        for t, l in owner.lines:
            n, cmd, p = parse(l)
            if cmd == "KICK" and n == "Vorn":
                kicklines += 1
                for x in p[1].split(","): kicks.setdefault(x, []).append(t)
        return len(kicks) >= 30 or bot_disconnected(owner)
    ok = wait_until(cs + [owner], check, 150)
    pump_all(cs + [owner], 3.0); check()
    last = max(v[0] for v in kicks.values()) - t0 if kicks else -1
    fifth = {}
    seen = {}
    for t, l in owner.lines:
        n, cmd, p = parse(l)
        if cmd == "PRIVMSG" and n.startswith("f"):
            seen[n] = seen.get(n, 0) + 1
            if seen[n] == 5: fifth[n] = t
    lat = [kicks[n][0] - fifth[n] for n in kicks if n in fifth]
    res = dict(limit_to_kick_max_s=round(max(lat), 2) if lat else -1,
               limit_to_kick_median_s=round(sorted(lat)[len(lat) // 2], 3) if lat else -1,
               last_limit_line_s=round(max(fifth.values()) - t0, 2) if fifth else -1,
               all_kicked=len(kicks) >= 30, kicked=len(kicks), last_kick_s=round(last, 2),
               kick_lines=kicklines, max_kicks_per_flooder=max((len(v) for v in kicks.values()), default=0),
               bot_disconnected=bot_disconnected(owner))
    teardown(d, srv, bot, cs + [owner])
    return res

def case_massdeop(kind):
    d, srv, bot, port, owner = setup(kind, entry("vic", "*!*victim@*", "#vorn", 10, True, prot=2),
                                     ["TOG PROT 1", "SET MDL 3", "SET MPL 2"])
    cs = connect_many(port, "v", "victim", 40, owner)
    rogue = Client(port, "Rogue", "rogue")
    wait_until([rogue, owner], lambda: welcomed(rogue), 10)
    for c in cs: c.send("JOIN #vorn")
    rogue.send("JOIN #vorn")
    allc = cs + [rogue, owner]
    wait_until(allc, lambda: len({x for _, l in owner.lines if parse(l)[1] == "MODE" and parse(l)[0] == "Vorn" for x in parse(l)[2][2:]}) >= 40, 120)
    owner.send("MODE #vorn +o Rogue")
    pump_all(allc, 8.0)
    owner.lines.clear()
    t0 = time.monotonic()
    nicks = [c.nick for c in cs]
    per = 20 if kind == "inspircd" else 5
    rogue.send("\r\n".join("MODE #vorn -" + "o" * len(nicks[i:i + per]) + " " + " ".join(nicks[i:i + per]) for i in range(0, 40, per)))
    # Done when the attacker is out or deopped and every victim holds op
    # again: on a paced server the attacker's later lines may come after he
    # lost op, and deop nobody.
    reop = {}; bans = 0; kicks = 0; deopped = set()
    def check():
        nonlocal bans, kicks
        bans = kicks = 0
        op = {x: True for x in nicks + ["Rogue"]}
        deopped.clear()
        for t, l in owner.lines:
            n, cmd, p = parse(l)
            if cmd == "MODE" and p and p[0].lower() == "#vorn":
                sign = "+"; args = p[2:]; ai = 0
                for ch in p[1]:
                    if ch in "+-": sign = ch; continue
                    a = args[ai] if ai < len(args) else ""; ai += 1
                    if ch == "b" and sign == "+" and n == "Vorn": bans += 1
                    if ch == "o" and a in op:
                        op[a] = sign == "+"
                        if sign == "-" and a != "Rogue": deopped.add(a)
                        if sign == "+" and n == "Vorn": reop.setdefault(a, t)
            if cmd == "KICK" and n == "Vorn":
                kicks += 1
                if len(p) > 1 and p[1] == "Rogue": op["Rogue"] = False
        return bool(deopped) and not op["Rogue"] and all(op[x] for x in nicks)
    wait_until(allc, check, 120)
    pump_all(allc, 3.0); ok = check()
    last = max(reop.values()) - t0 if reop else -1
    teardown(d, srv, bot, allc)
    return dict(all_reopped=ok, deopped=len(deopped), last_reop_s=round(last, 2), bans=bans,
                kicks_of_attacker=kicks)

if __name__ == "__main__":
    kind, case = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    for r in range(runs):
        if case == "join": res = case_join(kind)
        elif case == "flood8": res = case_flood(kind, 8)
        elif case == "flood20": res = case_flood(kind, 20)
        elif case == "massdeop": res = case_massdeop(kind)
        print(kind, case, r, res, flush=True)
