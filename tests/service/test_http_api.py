"""The HTTP API end to end: every route against the simulated head, adapter supplies of the
emulated adapter library, and bridge and text supplies of mavozarp-sim; every error status; the
read-only and token rules; the event stream."""
import json
import socket
import urllib.parse

from conftest import run_tool, wait_for

ADAPTERS = {"MAVOFTCI2C_EMULATED_SUPPLIES": "picox-640,kora-band1"}


def quoted(device):
    return urllib.parse.quote(device, safe="")


def tool_json(*arguments, environment=None):
    return json.loads(run_tool(*arguments, "--json", environment=environment).stdout)


def test_every_route_on_every_kind_of_device(serve, supplies):
    service = serve("--simulated", "--adapters", "--port", supplies["bridge"], "--port",
                    supplies["text"], environment=ADAPTERS)
    status, health, _ = service.request("/api/v1/health")
    assert status == 200 and health["status"] == "ok" and health["devices"] == 5

    status, listing, _ = service.request("/api/v1/devices")
    ids = [device["id"] for device in listing["devices"]]
    assert ids[:3] == ["simulated", supplies["bridge"], supplies["text"]]
    assert all(device_id.startswith("adapter-") for device_id in ids[3:])
    for device in listing["devices"]:
        assert device["state"] == "answering"
        assert device["instrument_port"] == service.sockets[device["id"]]
        status, one, _ = service.request("/api/v1/devices/" + quoted(device["id"]))
        assert status == 200 and one == device

        # The status document is the tool's, for the same device.
        status, document, _ = service.request(f"/api/v1/devices/{quoted(device['id'])}/status")
        assert status == 200
        assert document["device"]["head_type"] == device["head_type"]
        assert set(document) == {"device", "readings", "faults"}
        assert document["readings"]["power"]["status"] == 0

        status, batch, _ = service.commands(quoted(device["id"]), ["?HTYPE", "?P"])
        assert status == 200 and batch["ok"] and batch["results"][0]["reply"] == device["head_type"]

    simulated = tool_json("status", "--simulated")
    _, served, _ = service.request("/api/v1/devices/simulated/status")
    assert served == simulated
    sent = tool_json("send", "--simulated", "?HTYPE", "?BOGUS", "?P")
    _, batch, _ = service.commands("simulated", ["?HTYPE", "?BOGUS", "?P"])
    assert batch == sent and batch["not_sent"] == ["?P"]


def test_error_statuses(serve):
    service = serve("--simulated")
    assert service.request("/api/v1/devices/nothing")[0] == 404
    assert service.request("/api/v1/devices/nothing/status")[0] == 404
    assert service.request("/api/v1/nowhere")[0] == 404
    json_type = {"Content-Type": "application/json"}
    bad_bodies = ["{", "[]", '{"commands": "?P"}', '{"commands": []}', '{"commands": [1]}',
                  '{"commands": ["?P"], "extra": 1}', json.dumps({"commands": ["?P" * 60]}),
                  json.dumps({"commands": ["?P\u0000"]}), json.dumps({"commands": ["?P\u00e9"]})]
    for body in bad_bodies:
        status, answer, _ = service.request("/api/v1/devices/simulated/commands", "POST", body,
                                            json_type)
        assert status == 400, body
        assert answer["error"] and answer["message"]
    status, _, _ = service.request("/api/v1/devices/simulated/commands", "POST",
                                   '{"commands": ["?P"], "pad": "' + "x" * 70000 + '"}', json_type)
    assert status == 413
    status, answer, _ = service.commands("simulated", ["PCMD=1"])
    assert status == 403 and answer["error"] == "read-only"
    status, answer, _ = service.commands("simulated", ["?P", "MATCH=1"])
    assert status == 403
    for bad in ["commands=%3FP%01", "commands=PCMD%3D1", "commands=%3FP&interval=0", "commands="]:
        assert service.request("/api/v1/devices/simulated/stream?" + bad)[0] == 400, bad


def test_control_needs_the_token_even_on_loopback(serve):
    service = serve("--simulated", "--allow-control")
    assert service.dashboard.startswith(service.base + "/#token=") and len(service.token) == 64
    assert service.commands("simulated", ["PCMD=1.5"])[0] == 401
    assert service.commands("simulated", ["PCMD=1.5"], token="wrong")[0] == 401
    status, batch, _ = service.commands("simulated", ["PCMD=1.5", "?PCMD"], token=service.token)
    assert status == 200 and batch["results"][1]["reply"] == "1.500"
    # Reading stays open without the token.
    assert service.commands("simulated", ["?PCMD"])[0] == 200


def test_token_for_every_request_beyond_loopback(serve, tmp_path):
    token_file = tmp_path / "token"
    token_file.write_text("a-token-of-enough-length\n")
    token_file.chmod(0o644)
    refused = run_tool("serve", "--simulated", "--listen", "0.0.0.0", "--token-file", str(token_file))
    assert refused.returncode == 2 and "owner" in refused.stderr
    refused = run_tool("serve", "--simulated", "--listen", "0.0.0.0")
    assert refused.returncode == 2 and "--token-file" in refused.stderr

    token_file.chmod(0o600)
    service = serve("--simulated", "--listen", "0.0.0.0", "--token-file", str(token_file))
    service.base = service.base.replace("0.0.0.0", "127.0.0.1")
    assert service.request("/api/v1/health")[0] == 401
    wrong = {"Authorization": "Bearer a-token-of-enough-lengtX"}
    assert service.request("/api/v1/health", headers=wrong)[0] == 401
    right = {"Authorization": "Bearer a-token-of-enough-length"}
    assert service.request("/api/v1/health", headers=right)[0] == 200
    assert service.request("/metrics", headers=right)[0] == 200


def read_events(service, path, count):
    """The first `count` events of a stream, as (name, data)."""
    host, port = "127.0.0.1", service.port
    with socket.create_connection((host, port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
        stream = s.makefile("rb")
        events, name = [], None
        for raw in stream:
            line = raw.decode().rstrip("\r\n")
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                events.append((name, json.loads(line[6:])))
                if len(events) == count:
                    return events


def test_event_stream(serve, supplies):
    service = serve("--simulated", "--port", supplies["text"])
    events = read_events(service, "/api/v1/devices/simulated/stream?commands=%3FP,%3FBOGUS"
                                  "&interval=0.1", 3)
    assert [name for name, _ in events] == ["sample"] * 3
    first = events[0][1]
    assert first["device"] == "simulated" and first["time"].endswith("Z")
    assert first["readings"][0] == {"command": "?P", "status": 0, "reply": "0.100", "value": 0.1}
    assert first["readings"][1]["status"] == -3  # the head's refusal, not a failure to reach it
    assert events[1][1]["time"] > first["time"]
    events = read_events(service, f"/api/v1/devices/{quoted(supplies['text'])}/stream"
                                  "?commands=%3FP", 1)
    assert events[0][0] == "sample"


def test_clients_that_leave_mid_stream_leave_nothing_behind(serve):
    service = serve("--simulated")
    for _ in range(20):
        with socket.create_connection(("127.0.0.1", service.port)) as s:
            s.sendall(b"GET /api/v1/devices/simulated/stream?commands=%3FP&interval=0.05 "
                      b"HTTP/1.1\r\nHost: localhost:" + str(service.port).encode() + b"\r\n\r\n")
            s.recv(100)
    # The service goes on serving every route.
    assert wait_for(lambda: service.request("/api/v1/health")[0] == 200)
    assert read_events(service, "/api/v1/devices/simulated/stream?commands=%3FP&interval=0.05", 2)


def test_configuration_file(serve, tmp_path):
    config = tmp_path / "serve.json"
    config.write_text('{"simulated": true, "allow_control": true, "rescan_seconds": 1}')
    service = serve("--config", str(config))
    assert service.token and service.request("/api/v1/devices/simulated")[0] == 200
    for wrong in ['{"simulated": "yes"}', '{"ports": "/dev/ttyUSB0"}', '{"colour": 1}', "[]",
                  '{"simulated": true, "workers": "all"}']:
        config.write_text(wrong)
        refused = run_tool("serve", "--config", str(config))
        assert refused.returncode == 2 and str(config) in refused.stderr, wrong


def test_start_up_lines(serve):
    service = serve("--simulated")
    assert service.dashboard == service.base + "/"  # read-only, the dashboard's address all the same
    taken = run_tool("serve", "--simulated", "--http-port", str(service.port), "--instrument-port", "0")
    assert taken.returncode == 1
    assert f"cannot listen on 127.0.0.1 port {service.port}: " in taken.stderr
    assert "in use" in taken.stderr
