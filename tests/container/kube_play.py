"""The shipped Kubernetes manifests, made into what runs on one host without a cluster.

    kube_play.py deployment MANIFEST IMAGE CERT_DIR PASSWORD_DIR REDIS_URL NAME:WSS:HEALTH...
        The room server's Deployment, once per NAME: the shipped pod template, unchanged but for
        host networking on loopback ports of the test's choosing (through the image's own
        variables), the test's image, its Redis, HAProxy on loopback as the trusted proxy, and
        the secrets as host folders. The probes are left out, since podman would run them as
        curl inside an image that has no curl; their paths and ports go to standard error
        (NAME PROBE PATH PORT) for the test to ask itself.
    kube_play.py redis MANIFEST PORT ACL_FILE
        redis.conf from the ConfigMap, on 127.0.0.1:PORT, with the ACL file at ACL_FILE.
    kube_play.py haproxy MANIFEST PORT WSS:HEALTH...
        haproxy.cfg from the ConfigMap, listening on 127.0.0.1:PORT, the instances named where
        the cluster's DNS would list them.
Everything goes to standard output.
"""
import copy
import re
import sys

import yaml


def documents(manifest, kind):
    return [d for d in yaml.safe_load_all(open(manifest)) if d["kind"] == kind]


def replace_line(text, pattern, new):
    result, count = re.subn(pattern, new, text, flags=re.MULTILINE)
    assert count == 1, f"{pattern!r} found {count} times"
    return result


def deployment(manifest, image, cert_dir, password_dir, redis_url, *instances):
    shipped = documents(manifest, "Deployment")[0]
    out = []
    for instance in instances:
        name, wss, health = instance.split(":")
        d = copy.deepcopy(shipped)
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
        env["KORVEL_ROOMS_PROXY_PROTOCOL"]["value"] = "127.0.0.1"
        # The ports of the image's environment, moved to this test's loopback ports.
        container["env"] += [
            {"name": "KORVEL_ROOMS_ADDRESS", "value": "127.0.0.1"},
            {"name": "KORVEL_ROOMS_PORT", "value": wss},
            {"name": "KORVEL_ROOMS_METRICS", "value": f"127.0.0.1:{health}"},
        ]
        container.pop("ports")
        mounts = [m["name"] for m in container["volumeMounts"]]
        folders = {"tls": cert_dir, "redis-password": password_dir}
        assert sorted(mounts) == sorted(folders), mounts
        pod["volumes"] = [{"name": v, "hostPath": {"path": folders[v], "type": "Directory"}} for v in mounts]
        out.append(d)
    yaml.safe_dump_all(out, sys.stdout, sort_keys=False)


def redis(manifest, port, acl_file):
    conf = documents(manifest, "ConfigMap")[0]["data"]["redis.conf"]
    conf = replace_line(conf, r"^port 6379$", f"port {port}\nbind 127.0.0.1")
    conf = replace_line(conf, r"^aclfile .*$", f"aclfile {acl_file}")
    sys.stdout.write(conf)


def haproxy(manifest, port, *instances):
    cfg = documents(manifest, "ConfigMap")[0]["data"]["haproxy.cfg"]
    cfg = replace_line(cfg, r"^(\s*)bind :8443$", rf"\g<1>bind 127.0.0.1:{port}")
    servers = "".join(
        f"    server rooms{i} 127.0.0.1:{wss} check port {health}\n"
        for i, (wss, health) in enumerate(x.split(":") for x in instances))
    cfg = replace_line(cfg, r"^\s*server-template .*\n", servers)
    sys.stdout.write(cfg)


{"deployment": deployment, "redis": redis, "haproxy": haproxy}[sys.argv[1]](*sys.argv[2:])
