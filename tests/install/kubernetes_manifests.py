#!/usr/bin/env python3
"""The Kubernetes manifests and the image of packaging/ agree with each other
and with pravoly-cli: every file parses; the Job is an Indexed Job whose
pods run `protect --list` with the index from JOB_COMPLETION_INDEX; its
failure policy gives up on the exit statuses that a retry cannot mend, as
cli/CliCommand.h numbers them; the settings are the Secret of secret.yaml,
mounted read-only where --config looks, readable by the job's group only;
the catalogue is the claim of catalogue-pvc.yaml; the image's user is the
pods' user; and the Secret's placeholders are refused by pravoly-cli.

    kubernetes_manifests.py SOURCE_DIR PRAVOLY_CLI
"""
import os
import re
import subprocess
import sys
import tempfile

import yaml

source, cli = sys.argv[1], sys.argv[2]
folder = os.path.join(source, "packaging", "kubernetes")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


documents = {}
for name in sorted(os.listdir(folder)):
    if name.endswith(".yaml"):
        with open(os.path.join(folder, name), encoding="utf-8") as stream:
            try:
                loaded = [d for d in yaml.safe_load_all(stream) if d is not None]
            except yaml.YAMLError as error:
                failures.append(f"{name} does not parse: {error}")
                continue
        check(len(loaded) == 1, f"{name} holds {len(loaded)} objects, not one")
        if loaded:
            documents[loaded[0].get("kind")] = loaded[0]
missing = {"Job", "Secret", "PersistentVolumeClaim"} - documents.keys()
if missing:
    print("FAIL: no " + ", ".join(sorted(missing)) + " in packaging/kubernetes", file=sys.stderr)
    sys.exit(1)

with open(os.path.join(source, "cli", "CliCommand.h"), encoding="utf-8") as stream:
    codes = dict(re.findall(r"constexpr int (CLI_EXIT_\w+) = (\d+);", stream.read()))
never_mended = {int(codes["CLI_EXIT_USAGE"]), int(codes["CLI_EXIT_LIST"])}

job, secret, claim = documents["Job"], documents["Secret"], documents["PersistentVolumeClaim"]
job_body = job["spec"]
pod = job_body["template"]["spec"]
check(job["apiVersion"] == "batch/v1", "the Job is not batch/v1")
check(job_body.get("completionMode") == "Indexed", "the Job is not an Indexed Job")
check(isinstance(job_body.get("completions"), int) and job_body["completions"] > 0, "no completions")
check(pod.get("restartPolicy") == "Never", "a pod failure policy needs restartPolicy Never")
check(pod.get("automountServiceAccountToken") is False, "the pods get an API token")

containers = pod["containers"]
check(len(containers) == 1, "the pod has more than one container")
container = containers[0]
args = container.get("args", [])
check(args[:1] == ["protect"], "the container does not run protect")
for flag in ("--list", "--id-from-name", "--skip-verified", "--config", "--out"):
    check(flag in args, f"protect is run without {flag}")
check("--index" not in args, "--index would hide JOB_COMPLETION_INDEX")

rules = job_body.get("podFailurePolicy", {}).get("rules", [])
fail_index = [r for r in rules if r.get("action") == "FailIndex" and "onExitCodes" in r]
check(
    any(
        r["onExitCodes"].get("operator") == "In"
        and set(r["onExitCodes"].get("values", [])) == never_mended
        and r["onExitCodes"].get("containerName") == container["name"]
        for r in fail_index
    ),
    f"no FailIndex rule for exit statuses {sorted(never_mended)}",
)
check(job_body.get("backoffLimitPerIndex", 0) >= 1, "no retries per index")

volumes = {v["name"]: v for v in pod["volumes"]}
mounts = {m["name"]: m for m in container["volumeMounts"]}
check(set(volumes) == set(mounts), "the volumes and the mounts differ")
settings = [v for v in volumes.values() if "secret" in v]
check(len(settings) == 1, "not one Secret volume")
if settings:
    volume = settings[0]
    mount = mounts[volume["name"]]
    check(volume["secret"]["secretName"] == secret["metadata"]["name"],
          "the Job mounts another Secret than secret.yaml's")
    check(mount.get("readOnly") is True, "the settings are mounted writable")
    mode = volume["secret"].get("defaultMode", 0o644)
    check(mode & 0o007 == 0, f"the settings file is readable by others (mode {mode:o})")
    config = args[args.index("--config") + 1] if "--config" in args else ""
    paths = [i["path"] for i in volume["secret"].get("items", [])] or list(secret["stringData"])
    check(any(config == os.path.join(mount["mountPath"], p) for p in paths),
          f"--config {config} is no file of the Secret's mount")
    check(pod["securityContext"].get("fsGroup") == pod["securityContext"].get("runAsGroup"),
          "the settings file's group is not the job's group")
claims = [v for v in volumes.values() if "persistentVolumeClaim" in v]
check(len(claims) == 1 and claims[0]["persistentVolumeClaim"]["claimName"]
      == claim["metadata"]["name"], "the Job mounts another claim than catalogue-pvc.yaml's")
check("ReadWriteMany" in claim["spec"]["accessModes"], "the catalogue is not ReadWriteMany")
if claims:
    catalogue = mounts[claims[0]["name"]]["mountPath"]
    for flag in ("--list", "--out"):
        if flag in args:
            check(args[args.index(flag) + 1].startswith(catalogue + "/"),
                  f"{flag} is not on the catalogue")

with open(os.path.join(source, "packaging", "Dockerfile"), encoding="utf-8") as stream:
    dockerfile = stream.read()
check(re.search(r"^FROM debian:12\b", dockerfile, re.M), "the image is not Debian 12")
check(re.search(r"apt-get install .*pravoly_\*_amd64\.deb", dockerfile),
      "the image does not install the Debian package")
user = re.search(r"^USER (\d+)(?::(\d+))?", dockerfile, re.M)
check(user and int(user.group(1)) == pod["securityContext"].get("runAsUser"),
      "the image's user is not the pods' user")
check('ENTRYPOINT ["pravoly-cli"]' in dockerfile, "the image's entry point is not pravoly-cli")

# The placeholders are no key seed: a job on an unfilled Secret stops at once.
with tempfile.TemporaryDirectory() as work:
    conf = os.path.join(work, "conf.ini")
    with open(conf, "w", encoding="utf-8") as stream:
        stream.write(secret["stringData"]["conf.ini"])
    run = subprocess.run([cli, "decrypt", "in.wmv", "out.wmv", "--config", conf], cwd=work,
                         capture_output=True, text=True, env={"LANG": "C.UTF-8"})
    check(run.returncode == 1 and "KeySeed" in run.stderr,
          f"the Secret's placeholder seed is not refused: {run.returncode} {run.stderr}")

for failure in failures:
    print("FAIL: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
