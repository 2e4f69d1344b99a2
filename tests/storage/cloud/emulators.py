#!/usr/bin/env python3
"""Starts and stops the cloud store emulators of the cloud tests, on 127.0.0.1 only.

  emulators.py start STATE_DIR [--azurite PATH]
  emulators.py stop STATE_DIR

start launches a supervisor that runs moto_server (S3, with signature checks on and one IAM
user whose key the tests use) and azurite-blob (Azure, the development account) on free ports,
writes STATE_DIR/env (KEY=VALUE lines the tests read) and returns. An emulator that cannot start
is named in the env file (S3_UNAVAILABLE / AZURE_UNAVAILABLE) and on standard output; its tests
then skip. start always exits 0.

The supervisor stops both emulators (by the process ids it started) when stop is called, when
the process that ran start (CTest) has gone, or after two hours, whichever comes first.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

MAX_LIFE_S = 2 * 3600
READY_TIMEOUT_S = 60
AZURITE_ACCOUNT = "devstoreaccount1"
# The emulator's published development key.
AZURITE_KEY = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.2)
    return False


def http(method, url, data=None, headers=None):
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=30) as r:
            return r.status, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")


def iam(endpoint, params):
    params = dict(params, Version="2010-05-08")
    # Before signature checks begin, moto routes by the service named in the credential scope.
    headers = {
        "Content-Type": "application/x-www-form-urlencoded",
        "Authorization": "AWS4-HMAC-SHA256 Credential=setup/20240101/us-east-1/iam/aws4_request, "
                         "SignedHeaders=host, Signature=0",
    }
    return http("POST", endpoint + "/", urllib.parse.urlencode(params).encode(), headers)


def between(text, tag):
    start = text.find("<%s>" % tag)
    end = text.find("</%s>" % tag)
    return text[start + len(tag) + 2:end] if start >= 0 and end > start else ""


def start_moto(log_dir):
    """Returns (process, env lines) or (None, reason)."""
    port = free_port()
    try:
        log = open(os.path.join(log_dir, "moto.log"), "w")
        proc = subprocess.Popen(["moto_server", "-H", "127.0.0.1", "-p", str(port)], stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)
    except OSError as e:
        return None, "moto_server cannot be run (%s)" % e
    if not wait_for_port(port, proc, READY_TIMEOUT_S):
        stop_process(proc)
        return None, "moto_server did not start (see %s/moto.log)" % log_dir
    endpoint = "http://127.0.0.1:%d" % port
    # Signature checks begin after the next three requests: the user, its key and its policy.
    status, _ = http("POST", endpoint + "/moto-api/reset-auth", b"3", {"Content-Type": "text/plain"})
    created = iam(endpoint, {"Action": "CreateUser", "UserName": "scenepack"})
    key = iam(endpoint, {"Action": "CreateAccessKey", "UserName": "scenepack"})
    policy = json.dumps({"Version": "2012-10-17",
                         "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]})
    allowed = iam(endpoint, {"Action": "PutUserPolicy", "UserName": "scenepack", "PolicyName": "all",
                             "PolicyDocument": policy})
    key_id, secret = between(key[1], "AccessKeyId"), between(key[1], "SecretAccessKey")
    if status != 200 or created[0] != 200 or allowed[0] != 200 or not key_id or not secret:
        stop_process(proc)
        return None, "moto_server did not take the test user (see %s/moto.log)" % log_dir
    return proc, ["S3_ENDPOINT=" + endpoint, "S3_ACCESS_KEY=" + key_id, "S3_SECRET_KEY=" + secret]


def start_azurite(azurite, log_dir):
    if not azurite or not os.access(azurite, os.X_OK):
        return None, "azurite-blob is not installed (scripts/test installs it)"
    port = free_port()
    data = tempfile.mkdtemp(prefix="azurite-", dir=log_dir)
    try:
        log = open(os.path.join(log_dir, "azurite.log"), "w")
        proc = subprocess.Popen([azurite, "--blobHost", "127.0.0.1", "--blobPort", str(port), "--location", data,
                                 "--silent"], stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    except OSError as e:
        return None, "azurite-blob cannot be run (%s)" % e
    if not wait_for_port(port, proc, READY_TIMEOUT_S):
        stop_process(proc)
        return None, "azurite-blob did not start (see %s/azurite.log)" % log_dir
    return proc, ["AZURE_ENDPOINT=http://127.0.0.1:%d/%s" % (port, AZURITE_ACCOUNT),
                  "AZURE_ACCOUNT=" + AZURITE_ACCOUNT, "AZURE_KEY=" + AZURITE_KEY]


def stop_process(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def is_our_supervisor(pid):
    """True when `pid` still runs this script (a pid from an old file may name another process)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(__file__).encode() in f.read()
    except OSError:
        return False


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def supervise(state_dir, azurite, watched_pid):
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    env_path = os.path.join(state_dir, "env")
    lines = []
    moto, moto_env = start_moto(state_dir)
    if moto is None:
        lines.append("S3_UNAVAILABLE=" + moto_env)
    else:
        lines += moto_env
    azure, azure_env = start_azurite(azurite, state_dir)
    if azure is None:
        lines.append("AZURE_UNAVAILABLE=" + azure_env)
    else:
        lines += azure_env
    with open(env_path + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(env_path + ".tmp", env_path)
    born = time.time()
    while not stopping and alive(watched_pid) and time.time() - born < MAX_LIFE_S:
        time.sleep(0.5)
    stop_process(moto)
    stop_process(azure)
    for path in (env_path, os.path.join(state_dir, "supervisor.pid")):
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def start(state_dir, azurite):
    os.makedirs(state_dir, exist_ok=True)
    stop(state_dir)  # a supervisor left by an earlier run of this build tree
    env_path = os.path.join(state_dir, "env")
    watched = os.getppid()
    pid = os.fork()
    if pid == 0:
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        with open(os.path.join(state_dir, "supervisor.pid"), "w") as f:
            f.write(str(os.getpid()))
        try:
            supervise(state_dir, azurite, watched)
        finally:
            os._exit(0)
    os.waitpid(pid, 0)
    end = time.time() + 2 * READY_TIMEOUT_S + 30
    while time.time() < end and not os.path.exists(env_path):
        time.sleep(0.2)
    if not os.path.exists(env_path):
        print("cloud emulators: no answer from the supervisor; cloud store tests will be skipped")
        return
    with open(env_path) as f:
        for line in f:
            if "_UNAVAILABLE=" in line:
                name, reason = line.strip().split("=", 1)
                print("cloud emulators: %s; %s tests will be skipped" % (reason, name.split("_")[0]))
    print("cloud emulators: ready")


def stop(state_dir):
    pid_path = os.path.join(state_dir, "supervisor.pid")
    try:
        with open(pid_path) as f:
            pid = int(f.read().strip() or "0")
    except (FileNotFoundError, ValueError):
        return
    if pid > 0 and is_our_supervisor(pid):
        os.kill(pid, signal.SIGTERM)
        end = time.time() + 20
        while time.time() < end and alive(pid):
            time.sleep(0.2)
    try:
        os.remove(pid_path)
    except FileNotFoundError:
        pass


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("start", "stop"):
        print(__doc__)
        return 2
    state_dir = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "stop":
        stop(state_dir)
        return 0
    azurite = ""
    if len(sys.argv) >= 5 and sys.argv[3] == "--azurite":
        azurite = sys.argv[4]
    start(state_dir, azurite)
    return 0


if __name__ == "__main__":
    sys.exit(main())
