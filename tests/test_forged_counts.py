"""Decoders of inbound bodies fed a list count of 2^32 - 1 in front of 16 MiB:
the room a list reserves before its items are read costs no more memory than
the body, so each fails with its own error under an address-space cap far
below what reserving for the count would take."""
import os
import subprocess
import sys
import textwrap

import pytest

FILLER = 16 << 20
FORGED = 0xFFFFFFFF

# Run in a child process under RLIMIT_AS: the cap is what the process already
# maps plus 48 MiB, enough for the 16 MiB of room the fixed decoders reserve.
# argv: the case's name.
CHILD = textwrap.dedent("""
    import resource, struct, sys
    import vederuriv
    from helpers.slices import reply_body, request_body

    FILLER, FORGED = %d, %d
    # the calculator prefix (runtime 1, the rest zeros, empty message), state, time tag
    status_head = b"\\x01" + bytes(24) + bytes(12)
    # markets: a forged count, then a forged length for the first market
    status_body = status_head + struct.pack(">II", FORGED, FORGED) + bytes(FILLER)
    # raw values: a forged count, then a forged length for the first value
    reply = reply_body(request_body(), [], count=FORGED) + struct.pack(">I", FORGED) + bytes(FILLER)
    calls = {
        "DRMarketStatus": lambda: vederuriv.DRMarketStatus().decode(status_body),
        "TCMarketStatus": lambda: vederuriv.TCMarketStatus().decode_string(status_body),
        "NetResponse": lambda: vederuriv.NetResponse().decode_string(reply, vederuriv.IndexSerializer()),
    }
    call = calls[sys.argv[1]]
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + (48 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
    try:
        call()
    except MemoryError:
        print("MemoryError")
    except Exception as e:
        print(e)
""" % (FILLER, FORGED))

NEEDED = FORGED - FILLER


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer's shadow memory does not fit under an address-space cap")
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
@pytest.mark.parametrize("name,message", [
    # texts: 32 bytes of memory each, 4 bytes on the wire at least
    ("DRMarketStatus", f"DRMarketStatus decode: unexpected end of input: needed {NEEDED} more bytes"),
    ("TCMarketStatus", f"markets: unexpected end of input: needed {NEEDED} more bytes"),
    # views of the raw values: 16 bytes of memory each, 4 on the wire at least
    ("NetResponse", f"NetResponse.decode_string: raw_values[0]: declared {FORGED} bytes, {FILLER} left in the body"),
])
def test_forged_list_count_costs_no_more_than_the_body(name, message):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    r = subprocess.run([sys.executable, "-c", CHILD, name], capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == message
