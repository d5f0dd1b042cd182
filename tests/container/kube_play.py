"""The shipped Kubernetes manifests, made into what runs on one host without a cluster.

    kube_play.py deployment MANIFEST IMAGE CERT_DIR SECRETS SECRET_DIR SENTINELS NAME:WSS:HEALTH...
        The room server's Deployment, once per NAME: the shipped pod template, unchanged but for
        host networking on loopback ports of the test's choosing (through the image's own
        variables), the test's image, its Sentinels (SENTINELS, HOST:PORT,...), HAProxy on
        loopback as the trusted proxy, and the secrets as host folders: SECRET_DIR is made
        with the items the pod takes from the Secret, copied from the folder SECRETS (one file
        per key). The probes are left out, since podman would run them as curl inside an
        image that has no curl; their paths and ports go to standard error (NAME PROBE PATH
        PORT) for the test to ask itself.
    kube_play.py statefulset MANIFEST NAME PORT SECRETS DIR NAME=VALUE...
        What the StatefulSet NAME's start script needs to run on the host, as one pod: DIR/conf
        the ConfigMap's files as shipped but for the server's or Sentinel's own file, moved to
        127.0.0.1:PORT and to folders in DIR (DIR/data, DIR/run, DIR/secrets/users.acl);
        DIR/secrets the Secret's items the pod mounts; and on standard output its container's
        environment, one NAME=VALUE a line, the values given in place of the shipped ones
        (every variable but POD_NAME must be given one).
    kube_play.py haproxy MANIFEST PORT WSS:HEALTH...
        haproxy.cfg from the ConfigMap, listening on 127.0.0.1:PORT, the instances named where
        the cluster's DNS would list them.
Everything goes to standard output.
"""
import copy
import os
import re
import shutil
import sys

import yaml


def documents(manifest, kind):
    return [d for d in yaml.safe_load_all(open(manifest)) if d["kind"] == kind]


def replace_line(text, pattern, new):
    result, count = re.subn(pattern, new, text, flags=re.MULTILINE)
    assert count == 1, f"{pattern!r} found {count} times"
    return result


def secret_folder(pod, volume, secrets, folder):
    """The folder a Secret volume of the pod would be: the items it lists, from SECRETS."""
    source = next(v for v in pod["volumes"] if v["name"] == volume)["secret"]
    os.mkdir(folder)
    for item in source["items"]:
        target = os.path.join(folder, item["path"])
        shutil.copyfile(os.path.join(secrets, item["key"]), target)
        os.chmod(target, source["defaultMode"])
        os.chown(target, 0, pod["securityContext"]["fsGroup"])


def deployment(manifest, image, cert_dir, secrets, secret_dir, sentinels, *instances):
    shipped = documents(manifest, "Deployment")[0]
    secret_folder(shipped["spec"]["template"]["spec"], "redis-password", secrets, secret_dir)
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
        assert "KORVEL_ROOMS_REDIS" not in env and env["KORVEL_ROOMS_REDIS_MASTER"]["value"], env
        env["KORVEL_ROOMS_REDIS_SENTINEL"]["value"] = sentinels
        env["KORVEL_ROOMS_PROXY_PROTOCOL"]["value"] = "127.0.0.1"
        # The ports of the image's environment, moved to this test's loopback ports.
        container["env"] += [
            {"name": "KORVEL_ROOMS_ADDRESS", "value": "127.0.0.1"},
            {"name": "KORVEL_ROOMS_PORT", "value": wss},
            {"name": "KORVEL_ROOMS_METRICS", "value": f"127.0.0.1:{health}"},
        ]
        container.pop("ports")
        mounts = [m["name"] for m in container["volumeMounts"]]
        folders = {"tls": cert_dir, "redis-password": secret_dir}
        assert sorted(mounts) == sorted(folders), mounts
        pod["volumes"] = [{"name": v, "hostPath": {"path": folders[v], "type": "Directory"}} for v in mounts]
        out.append(d)
    yaml.safe_dump_all(out, sys.stdout, sort_keys=False)


def statefulset(manifest, name, port, secrets, folder, *values):
    shipped = next(d for d in documents(manifest, "StatefulSet") if d["metadata"]["name"] == name)
    pod = shipped["spec"]["template"]["spec"]
    container = pod["containers"][0]
    files = documents(manifest, "ConfigMap")[0]["data"]
    own = {"redis": "redis.conf", "sentinel": "sentinel.conf"}[container["name"]]
    conf = replace_line(files[own], r"^port \d+$", f"port {port}\nbind 127.0.0.1")
    conf = replace_line(conf, r"^dir .*$", f"dir {folder}/{'data' if own == 'redis.conf' else 'run'}")
    if own == "redis.conf":
        conf = replace_line(conf, r"^aclfile .*$", f"aclfile {folder}/secrets/users.acl")
    os.makedirs(f"{folder}/conf")
    os.makedirs(f"{folder}/data")
    os.makedirs(f"{folder}/run", mode=0o700)
    for key, text in files.items():
        with open(f"{folder}/conf/{key}", "w") as f:
            f.write(conf if key == own else text)
    secret_folder(pod, "secrets", secrets, f"{folder}/secrets")
    given = dict(v.split("=", 1) for v in values)
    env = [e["name"] for e in container["env"] if e["name"] != "POD_NAME"]
    assert sorted(env) == sorted(given), (env, sorted(given))
    for variable in env:
        print(f"{variable}={given[variable]}")


def haproxy(manifest, port, *instances):
    cfg = documents(manifest, "ConfigMap")[0]["data"]["haproxy.cfg"]
    cfg = replace_line(cfg, r"^(\s*)bind :8443$", rf"\g<1>bind 127.0.0.1:{port}")
    servers = "".join(
        f"    server rooms{i} 127.0.0.1:{wss} check port {health}\n"
        for i, (wss, health) in enumerate(x.split(":") for x in instances))
    cfg = replace_line(cfg, r"^\s*server-template .*\n", servers)
    sys.stdout.write(cfg)


{"deployment": deployment, "statefulset": statefulset, "haproxy": haproxy}[sys.argv[1]](*sys.argv[2:])
