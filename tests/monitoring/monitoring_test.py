"""The alert rules and the Grafana dashboard shipped with korvel-rooms, against the real thing.

promtool checks the rules; then a real Prometheus (its own configuration, storage in a
temporary folder, on a loopback port) scrapes a real korvel-rooms sharing rooms through a real
redis-server, while korvel-rooms-bench plays rooms on it. Every query of the dashboard and
every rule's expression must then return data through Prometheus's HTTP API, and every rule
must have been evaluated without error. An alert's expression ends with its threshold
("... > 1"): it is asked with the bool modifier ("... > bool 1"), which answers 0 or 1 for
each series instead of only the series over the threshold, so that a rule over a metric that
does not exist, or a misspelt label, is caught while the server is healthy.

    monitoring_test.py KORVEL_ROOMS KORVEL_ROOMS_BENCH MAKE_TEST_CERTS RULES DASHBOARD

Bounded: every wait has a deadline, and every process started here is stopped by its PID.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import yaml

ROOMS, BENCH, CERTS, RULES, DASHBOARD = sys.argv[1:6]
JOB = "korvel-rooms"
# What Grafana would put in place of its variables here: every instance, a rate over
# several scrapes (one a second here), the dashboard's range.
VARIABLES = {"$__rate_interval": "15s", "$__range": "5m", "$instance": ".*"}
THRESHOLD = re.compile(r"\s(==|!=|>=|<=|>|<)\s*(-?[0-9.]+)\s*$")

failures = []
processes = []
work = tempfile.mkdtemp(prefix="korvel-monitoring-")


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def free_port():
    # A port the kernel just gave and took back: for the programs that cannot be asked for
    # port 0 and report the one they got.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(name, argv):
    log = open(os.path.join(work, name + ".log"), "w")
    p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    processes.append((name, p))
    return p


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    raise RuntimeError("gave up waiting for " + what)


def _log(name):
    with open(os.path.join(work, name + ".log")) as f:
        return f.read()


def log_line(name, prefix):
    for line in _log(name).splitlines():
        if line.startswith(prefix):
            return line.strip()
    return None


def api(port, path, **params):
    url = f"http://127.0.0.1:{port}/api/v1/{path}"
    if params:
        url += "?" + urllib.parse.urlencode(params)
    try:
        with urllib.request.urlopen(url, timeout=10) as reply:
            return json.load(reply)
    except urllib.error.HTTPError as e:
        return json.load(e)


def dashboard_queries(dashboard):
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            yield panel["title"], target["expr"]
    for variable in dashboard["templating"]["list"]:
        # label_values(SELECTOR, LABEL): the series of SELECTOR must carry LABEL.
        m = re.fullmatch(r"label_values\((.*), (\w+)\)", variable["definition"])
        yield "variable " + variable["name"], m.group(1)


def substituted(expr):
    for name, value in VARIABLES.items():
        expr = expr.replace(name, value)
    return expr


def main():
    check = subprocess.run(["promtool", "check", "rules", RULES], capture_output=True, text=True)
    print(check.stdout + check.stderr, end="")
    if check.returncode != 0:
        fail("promtool check rules")
        return

    subprocess.run(["bash", CERTS, work], check=True)
    redis_port = free_port()
    start("redis", ["redis-server", "--port", str(redis_port), "--bind", "127.0.0.1", "--save", "",
                            "--appendonly", "no"])
    wait_for("redis-server", lambda: "Ready to accept connections" in _log("redis"), 10)
    rooms = start("rooms", [ROOMS, "--cert", os.path.join(work, "good.pem"), "--key", os.path.join(work, "good.key"),
                            "--address", "127.0.0.1", "--port", "0", "--metrics", "127.0.0.1:0",
                            "--redis", f"redis://127.0.0.1:{redis_port}"])
    port = int(wait_for("korvel-rooms", lambda: log_line("rooms", "listening on "), 10).rsplit(":", 1)[1])
    metrics_port = int(wait_for("its metrics", lambda: log_line("rooms", "metrics on "), 10).rsplit(":", 1)[1])

    prometheus_port = free_port()
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        yaml.safe_dump({
            "global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
            "rule_files": [os.path.abspath(RULES)],
            "scrape_configs": [{"job_name": JOB, "static_configs": [{"targets": [f"127.0.0.1:{metrics_port}"]}]}],
        }, f)
    start("prometheus", ["prometheus", "--config.file", config, "--storage.tsdb.path", os.path.join(work, "tsdb"),
                         "--web.listen-address", f"127.0.0.1:{prometheus_port}", "--log.level", "warn"])
    wait_for("Prometheus", lambda: _ready(prometheus_port), 20)

    # A little load: 20 rooms relaying for 15 seconds (after about 5 s of setting up).
    bench = start("bench", [BENCH, "--server", f"127.0.0.1:{port}", "--ca", os.path.join(work, "ca.pem"),
                            "--rooms", "20", "--seconds", "15", "--rate", "10", "--server-pid", str(rooms.pid)])
    relays = f'sum(rate(korvel_rooms_relays_total{{job="{JOB}"}}[15s]))'
    wait_for("relays seen by Prometheus", lambda: _value(prometheus_port, relays) > 0, 30)
    time.sleep(3)  # a few more scrapes inside the rate windows

    with open(DASHBOARD) as f:
        dashboard = json.load(f)
    print("--- the dashboard's queries")
    for title, expr in dashboard_queries(dashboard):
        _expect_data(prometheus_port, f"{title}: ", substituted(expr))

    print("--- the rules' expressions")
    with open(RULES) as f:
        rules = [r for g in yaml.safe_load(f)["groups"] for r in g["rules"]]
    for rule in rules:
        expr = rule["expr"]
        if "alert" in rule:
            if not THRESHOLD.search(expr):
                fail(f"{rule['alert']}: the expression does not end with a comparison to a number: {expr}")
                continue
            expr = THRESHOLD.sub(r" \1 bool \2", expr)
        _expect_data(prometheus_port, f"{rule.get('alert', rule.get('record'))}: ", expr)
    # Prometheus evaluated each rule itself, without error; none fires on a healthy server.
    loaded = {r["name"]: r for g in api(prometheus_port, "rules")["data"]["groups"] for r in g["rules"]}
    for rule in rules:
        name = rule.get("alert", rule.get("record"))
        got = loaded.get(name)
        if got is None:
            fail(f"{name}: not loaded by Prometheus")
        elif got["health"] != "ok" or got.get("lastError"):
            fail(f"{name}: health {got['health']}: {got.get('lastError')}")
        elif got.get("state", "inactive") != "inactive":
            fail(f"{name}: {got['state']} on a healthy server")

    status = bench.wait(timeout=60)
    if status != 0:
        fail(f"korvel-rooms-bench exited with {status}")
    print(_log("bench"), end="")


def _ready(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/-/ready", timeout=2) as reply:
            return reply.status == 200
    except OSError:
        return False


def _value(port, expr):
    result = api(port, "query", query=expr).get("data", {}).get("result", [])
    return float(result[0]["value"][1]) if result else 0.0


def _expect_data(port, label, expr):
    answer = api(port, "query", query=expr)
    if answer.get("status") != "success":
        fail(f"{label}{expr}: {answer.get('error')}")
        return
    result = answer["data"]["result"]
    shown = ", ".join(
        "{" + ",".join(f'{k}="{v}"' for k, v in sorted(r["metric"].items()) if k != "__name__") + "} " + r["value"][1]
        for r in result[:6]) + (f", ... ({len(result)} series)" if len(result) > 6 else "")
    print(f"{label}{expr}\n    => {shown or 'NO DATA'}")
    if not result:
        fail(f"{label}{expr}: no data")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # a wait that gave up, a process that failed to start
        fail(f"{type(e).__name__}: {e}")
    finally:
        for name, p in reversed(processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if failures:
            for name in ("rooms", "prometheus", "bench"):
                path = os.path.join(work, name + ".log")
                if os.path.exists(path):
                    print(f"--- {name}.log (last lines)")
                    print("".join(open(path).readlines()[-20:]), end="")
        shutil.rmtree(work, ignore_errors=True)
    print("FAIL" if failures else "PASS")
    sys.exit(1 if failures else 0)
