"""The shipped Deployment of the room server, made into what `podman play kube` runs here.

    kube_play.py MANIFEST IMAGE CERT_DIR REDIS_PASSWORD_DIR NAME:WSS_PORT:HEALTH_PORT... REDIS_URL

Writes to standard output one Deployment per NAME: the shipped pod template, unchanged but
for what a host without a cluster needs: host networking on loopback ports of the test's
choosing (through the image's own environment variables), the test's image, its Redis and
the secrets as host folders. The probes are left out, since podman would run them as curl
inside an image that has no curl; the test asks the same paths and ports itself, as read
from the probes here (printed on standard error as NAME PROBE PATH PORT).
"""
import copy
import sys

import yaml

manifest, image, cert_dir, password_dir, *instances, redis_url = sys.argv[1:]
documents = list(yaml.safe_load_all(open(manifest)))
deployment = next(d for d in documents if d["kind"] == "Deployment")
out = []
for instance in instances:
    name, wss, health = instance.split(":")
    d = copy.deepcopy(deployment)
    d["metadata"]["name"] = name
    d["spec"]["replicas"] = 1
    pod = d["spec"]["template"]["spec"]
    pod["hostNetwork"] = True
    container = pod["containers"][0]
    container["image"] = image
    for probe in ("readinessProbe", "livenessProbe"):
        http = container.pop(probe)["httpGet"]
        port = next(p["containerPort"] for p in container["ports"] if p["name"] == http["port"])
        print(name, probe, http["path"], port, file=sys.stderr)
    env = {e["name"]: e for e in container["env"]}
    env["KORVEL_ROOMS_REDIS"]["value"] = redis_url
    # The ports of the image's environment, moved to this test's loopback ports.
    container["env"] += [
        {"name": "KORVEL_ROOMS_ADDRESS", "value": "127.0.0.1"},
        {"name": "KORVEL_ROOMS_PORT", "value": wss},
        {"name": "KORVEL_ROOMS_METRICS", "value": f"127.0.0.1:{health}"},
    ]
    container.pop("ports")
    mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
    folders = {"tls": cert_dir, "redis-password": password_dir}
    assert set(mounts) == set(folders), mounts
    pod["volumes"] = [{"name": v, "hostPath": {"path": folders[v], "type": "Directory"}} for v in mounts]
    out.append(d)
yaml.safe_dump_all(out, sys.stdout, sort_keys=False)
