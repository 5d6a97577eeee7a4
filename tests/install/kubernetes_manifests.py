#!/usr/bin/env python3
"""The Kubernetes manifests and the image of packaging/ agree with each other
and with pravoly-cli: every file parses; the Job is an Indexed Job whose
pods run `protect --list` with the index from JOB_COMPLETION_INDEX; its
failure policy gives up on the exit statuses that a retry cannot mend, as
cli/CliCommand.h numbers them; the settings are the Secret of secret.yaml,
mounted read-only where --config looks, readable by the job's group only;
the catalogue is the claim of catalogue-pvc.yaml; the image's user is the
pods' user; and the Secret's placeholders are refused by pravoly-cli.

The licence server's Deployment runs two pods of `pravoly-license-server
serve --behind-proxy` on the pod's address, non-root on a read-only root;
its settings file is its Secret's, copied by an init container into a
folder in memory as a file of the server's user alone (as the server
demands of a file with LicenseSigningKey); its database URL and password
come from the database Secret through the environment; its probes ask the
page for a probe ID; its Service and PodDisruptionBudget select its pods,
one of which always stays. The real server refuses the Secret's
placeholders, and with real keys and the Secret's [SERVER] settings it
starts with the Deployment's arguments and answers both probes with 200.

    kubernetes_manifests.py SOURCE_DIR PRAVOLY_CLI PRAVOLY_LICENSE_SERVER
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import yaml

source, cli, server = sys.argv[1], sys.argv[2], sys.argv[3]
folder = os.path.join(source, "packaging", "kubernetes")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


documents = {}  # the first object of each kind; Secrets by name in secrets
secrets = {}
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
            kind = loaded[0].get("kind")
            check(kind not in documents or kind == "Secret", f"a second {kind} in {name}")
            documents.setdefault(kind, loaded[0])
            if kind == "Secret":
                secrets[loaded[0]["metadata"]["name"]] = loaded[0]
missing = {"Job", "Secret", "PersistentVolumeClaim", "Deployment", "Service",
           "PodDisruptionBudget"} - documents.keys()
if missing:
    print("FAIL: no " + ", ".join(sorted(missing)) + " in packaging/kubernetes", file=sys.stderr)
    sys.exit(1)

with open(os.path.join(source, "cli", "CliCommand.h"), encoding="utf-8") as stream:
    codes = dict(re.findall(r"constexpr int (CLI_EXIT_\w+) = (\d+);", stream.read()))
never_mended = {int(codes["CLI_EXIT_USAGE"]), int(codes["CLI_EXIT_LIST"])}

job, claim = documents["Job"], documents["PersistentVolumeClaim"]
job_body = job["spec"]
pod = job_body["template"]["spec"]
job_secrets = [v["secret"]["secretName"] for v in pod.get("volumes", []) if "secret" in v]
secret = secrets.get(job_secrets[0] if job_secrets else "", {"metadata": {"name": ""},
                                                            "stringData": {}})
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
    check(volume["secret"]["secretName"] in secrets,
          "the Job mounts a Secret that is not in packaging/kubernetes")
    check("conf.ini" in secret.get("stringData", {}), "the Job's Secret holds no conf.ini")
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
        stream.write(secret["stringData"].get("conf.ini", ""))
    run = subprocess.run([cli, "decrypt", "in.wmv", "out.wmv", "--config", conf], cwd=work,
                         capture_output=True, text=True, env={"LANG": "C.UTF-8"})
    check(run.returncode == 1 and "KeySeed" in run.stderr,
          f"the Secret's placeholder seed is not refused: {run.returncode} {run.stderr}")

# The licence server's Deployment, Service and PodDisruptionBudget.
deployment = documents["Deployment"]
service, budget = documents["Service"], documents["PodDisruptionBudget"]
check(deployment["apiVersion"] == "apps/v1", "the Deployment is not apps/v1")
deployment_body = deployment["spec"]
template = deployment_body["template"]
labels = template["metadata"].get("labels", {})
selector = deployment_body.get("selector", {}).get("matchLabels", {})
check(deployment_body.get("replicas") == 2, "the Deployment does not run two replicas")
check(selector and selector.items() <= labels.items(), "the Deployment's selector misses its pods")
server_pod = template["spec"]
check(server_pod.get("automountServiceAccountToken") is False, "the server's pods get an API token")
context = server_pod.get("securityContext", {})
check(context.get("runAsNonRoot") is True, "the server's pods may run as root")
check(user and context.get("runAsUser") == int(user.group(1)),
      "the image's user is not the server's pods' user")
init_containers = server_pod.get("initContainers", [])
server_containers = server_pod.get("containers", [])
check(len(server_containers) == 1, "the server's pod has not one container")
for each in init_containers + server_containers:
    name = each.get("name")
    guard = each.get("securityContext", {})
    check(guard.get("readOnlyRootFilesystem") is True, f"{name} may write its root file system")
    check(guard.get("allowPrivilegeEscalation") is False, f"{name} may gain privileges")
    check("ALL" in guard.get("capabilities", {}).get("drop", []), f"{name} keeps capabilities")
    resources = each.get("resources", {})
    check({"cpu", "memory"} <= resources.get("requests", {}).keys(),
          f"{name} requests no cpu or memory")
    check("memory" in resources.get("limits", {}), f"{name} has no memory limit")
    check(each.get("image") == container["image"], f"{name} runs another image than the Job's")

main = server_containers[0]
server_args = main.get("args", [])
check(main.get("command") == ["pravoly-license-server"],
      "the server's pods do not start the server")
check(server_args[:1] == ["serve"] and "--behind-proxy" in server_args,
      "the server is not run as serve --behind-proxy")


def value_of(flag):
    return server_args[server_args.index(flag) + 1] if flag in server_args else ""


listen = value_of("--listen")
ports = {p.get("name"): p["containerPort"] for p in main.get("ports", [])}
check(re.fullmatch(r"0\.0\.0\.0:\d+", listen) and int(listen.split(":")[1]) in ports.values(),
      f"--listen {listen} is not the pod's address on its container port")
for kind in ("readinessProbe", "livenessProbe"):
    probe = main.get(kind, {}).get("httpGet", {})
    check(probe.get("path", "").startswith("/drm/drm.aspx?id="),
          f"the {kind} does not ask the page")
    check(probe.get("port") in ports or probe.get("port") in ports.values(),
          f"the {kind} asks another port")

# The settings: an init container copies the Secret's file into a folder in
# memory, as the server's own file with no access for group or others.
server_volumes = {v["name"]: v for v in server_pod.get("volumes", [])}
main_mounts = {m["name"]: m for m in main.get("volumeMounts", [])}
config = value_of("--config")
copies = [c for c in init_containers if c.get("command", [])[:1] == ["install"]]
check(len(copies) == 1, "no init container installs the settings file")
settings_secret = {}
if copies:
    command = copies[0]["command"]
    mode = int(command[command.index("-m") + 1], 8) if "-m" in command else 0o755
    check(mode & 0o077 == 0, f"the settings file is copied with mode {mode:o}")
    source_path, target = command[-2], command[-1]
    check(target == config, f"--config {config} is not the file the init container writes")
    copy_mounts = {m["name"]: m for m in copies[0].get("volumeMounts", [])}
    secret_mounts = [m for n, m in copy_mounts.items() if "secret" in server_volumes.get(n, {})]
    check(len(secret_mounts) == 1 and secret_mounts[0].get("readOnly") is True,
          "the init container does not mount one Secret read-only")
    if secret_mounts:
        volume = server_volumes[secret_mounts[0]["name"]]["secret"]
        settings_secret = secrets.get(volume["secretName"], {})
        check(settings_secret, f"no Secret {volume['secretName']} in packaging/kubernetes")
        paths = [os.path.join(secret_mounts[0]["mountPath"], i["path"])
                 for i in volume.get("items", [])]
        check(source_path in paths,
              f"the init container copies {source_path}, no file of the Secret")
        check(volume.get("defaultMode", 0o644) & 0o007 == 0,
              "the server's Secret is readable by others")
        check(secret_mounts[0]["name"] not in main_mounts, "the server mounts the Secret itself")
    folders = [n for n, m in main_mounts.items() if config.startswith(m["mountPath"] + "/")]
    check(len(folders) == 1 and server_volumes.get(folders[0], {}).get("emptyDir", {}).get("medium")
          == "Memory" and folders[0] in copy_mounts,
          "the settings copy is not in a folder in memory shared with the init container")
    check(all(main_mounts[f].get("readOnly") is True for f in folders),
          "the server may write its settings folder")

# The database: the URL from a Secret, named on the command line by the
# variable Kubernetes puts there, and its password in PGPASSWORD.
env = {e["name"]: e.get("valueFrom", {}).get("secretKeyRef", {}) for e in main.get("env", [])}
database = re.fullmatch(r"\$\((\w+)\)", value_of("--db"))
check(database and env.get(database.group(1)), "--db is not a variable from a Secret")
check(env.get("PGPASSWORD"), "the database password is not PGPASSWORD from a Secret")
for variable in (database.group(1) if database else "", "PGPASSWORD"):
    reference = env.get(variable) or {}
    held = secrets.get(reference.get("name"), {}).get("stringData", {})
    check(reference.get("key") in held,
          f"{variable} names no key of a Secret in packaging/kubernetes")
if database and env.get(database.group(1)):
    reference = env[database.group(1)]
    url = secrets.get(reference["name"], {}).get("stringData", {}).get(reference["key"], "")
    check(url.startswith("postgresql://") and not re.search(r"password=|//[^/@]*:[^/@]*@", url),
          "the database Secret's URL is no postgresql:// URL without a password")

service_selector = service["spec"].get("selector", {})
check(service["apiVersion"] == "v1" and service_selector
      and service_selector.items() <= labels.items(),
      "the Service does not select the server's pods")
check(any(p.get("targetPort") in ports or p.get("targetPort") in ports.values()
          for p in service["spec"].get("ports", [])), "the Service sends to no port of the pods")
check(budget["apiVersion"] == "policy/v1", "the PodDisruptionBudget is not policy/v1")
check(budget["spec"].get("minAvailable") == 1, "the PodDisruptionBudget does not keep one pod")
check(budget["spec"].get("selector", {}).get("matchLabels") == selector,
      "the PodDisruptionBudget selects other pods than the Deployment's")


def free_port():
    with socket.socket() as probe_socket:
        probe_socket.bind(("127.0.0.1", 0))
        return probe_socket.getsockname()[1]


def serve(work, settings_text, port, mode=0o400):
    """Starts the server with the Deployment's arguments on a file of
    settings_text (mode 0400, as the init container makes it), a port of
    loopback and a SQLite file in place of the pod's address and database."""
    path = os.path.join(work, "server.ini")
    if os.path.exists(path):
        os.chmod(path, 0o600)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(settings_text)
    os.chmod(path, mode)
    args = list(server_args)
    for flag, value in (("--listen", f"127.0.0.1:{port}"), ("--config", path),
                        ("--db", "sqlite:" + os.path.join(work, "licences.db"))):
        if flag in args:
            args[args.index(flag) + 1] = value
    return subprocess.Popen([server] + args, cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True,
                            env={"LANG": "C.UTF-8", "HOME": work, "PATH": os.environ["PATH"]})


settings_text = settings_secret.get("stringData", {}).get("server.ini", "")
with tempfile.TemporaryDirectory() as work:
    # The placeholders: the server does not start and names the key seed.
    refused = serve(work, settings_text, free_port())
    try:
        _, error = refused.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        refused.kill()
        _, error = refused.communicate()
    check(refused.returncode == 1 and "KeySeed" in error,
          f"the server's Secret's placeholders are not refused: {refused.returncode} {error}")

    # Why the init container: a file with a real LicenseSigningKey that its
    # group may read, as the kubelet leaves a Secret's file under fsGroup, is
    # refused; the same file of mode 0400 gets past that check.
    keys = subprocess.run([cli, "keygen"], capture_output=True, text=True, check=True).stdout
    seed = re.search(r"^KeySeed=(\S+)", keys, re.M).group(1)
    public = re.search(r"^; PublicKey=(\S+)", keys, re.M).group(1)
    licence_key = re.search(r"^LicenseSigningKey=(\S+)", subprocess.run(
        [server, "keygen"], capture_output=True, text=True, check=True).stdout, re.M).group(1)
    with_key = f"[CONFIG]\nKeySeed={seed}\nPublicKey={public}\n[SERVER]\n" \
               f"LicenseSigningKey={licence_key}\n"
    for mode, refusal in ((0o440, "others may read it"), (0o400, "LicenseKeyCertificate")):
        refused = serve(work, with_key, free_port(), mode)
        try:
            _, error = refused.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            refused.kill()
            _, error = refused.communicate()
        check(refused.returncode == 1 and refusal in error
              and (mode == 0o400) == ("others may read it" not in error),
              f"a settings file of mode {mode:o}: {refused.returncode} {error}")

    # Real keys, the licence key and its certificate as init makes them from
    # the publisher's conf.ini, and the Secret's own other [SERVER] settings:
    # it starts with the Deployment's arguments, both probes get 200.
    with open(os.path.join(work, "conf.ini"), "w", encoding="utf-8") as stream:
        stream.write("[CONFIG]\n" + keys)
    subprocess.run([server, "init", "--config", os.path.join(work, "made.ini"),
                    "--publisher-config", os.path.join(work, "conf.ini")],
                   capture_output=True, text=True, check=True)
    with open(os.path.join(work, "made.ini"), encoding="utf-8") as stream:
        made = stream.read()
    server_section = settings_text.split("[SERVER]", 1)[-1] if "[SERVER]" in settings_text else ""
    licence_keys = ("LicenseSigningKey=", "LicenseKeyCertificate=")
    server_section = "".join(line + "\n" for line in server_section.splitlines()
                             if not line.startswith(licence_keys))
    licence_lines = "".join(line.strip() + "\n" for line in made.splitlines()
                            if line.startswith(licence_keys))
    port = free_port()
    running = serve(work,
                    f"[CONFIG]\nKeySeed={seed}\nPublicKey={public}\n[SERVER]\n"
                    f"{licence_lines}{server_section}",
                    port)
    try:
        for kind in ("readinessProbe", "livenessProbe"):
            path = main.get(kind, {}).get("httpGet", {}).get("path", "/")
            status, deadline = 0, time.monotonic() + 20
            while not status and time.monotonic() < deadline and running.poll() is None:
                try:
                    address = f"http://127.0.0.1:{port}{path}"
                    with urllib.request.urlopen(address, timeout=5) as reply:
                        status = reply.status
                except urllib.error.HTTPError as answer:
                    status = answer.code
                except (urllib.error.URLError, ConnectionError):
                    time.sleep(0.1)
            check(status == 200, f"the {kind}'s {path} got {status}, not 200")
    finally:
        running.send_signal(signal.SIGTERM)
        try:
            _, error = running.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            running.kill()
            _, error = running.communicate()
    check(running.returncode == 0,
          f"the server did not stop on SIGTERM: {running.returncode} {error}")

for failure in failures:
    print("FAIL: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
