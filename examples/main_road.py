"""The main road of vederuriv, as far as it is built.

Builds one market-data record, then wraps a body in the platform's WebSocket
envelope and unwraps it again, as the coordinator does with every frame.

Run from the repository root after `make`:
    PYTHONPATH=build /usr/bin/python3 examples/main_road.py
"""
import vederuriv as v


def build_record():
    sv = v.StructValue()
    sv.set_namespace(v.namespace_global)
    sv.set_meta_id(1001)
    sv.set_time_tag(20240102093000000)
    sv.set_granularity(60)
    sv.set_market(b"SSE")
    sv.set_stock_code(b"600000")
    sv.resize(3)
    sv.set_int(0, 1200)          # volume
    sv.set_double(1, 10.25)      # close
    sv.set_string(2, b"open")    # session tag
    return sv


def show_record(sv):
    print("record: namespace=%d meta_id=%d time_tag=%d granularity=%d market=%r stock_code=%r"
          % (sv.get_namespace(), sv.get_meta_id(), sv.get_time_tag(),
             sv.get_granularity(), sv.get_market(), sv.get_stock_code()))
    print("  %d fields: int=%d double=%r string=%r"
          % (sv.size(), sv.get_int(0), sv.get_double(1), sv.get_string(2)))


def round_trip_envelope(body):
    out = v.NetPackage()
    out.set_cmd(v.cmd_at_fetch_by_code)
    out.set_seq(7)
    out.set_content(body)
    wire = out.encode_string()
    print("envelope: %d bytes of raw Snappy: %s" % (len(wire), wire.hex()))

    received = v.NetPackage()
    body_len = received.decode_string(wire)
    print("decoded: cmd=0x%04x seq=%d content=%r (%d bytes, frame %d bytes)"
          % (received.get_cmd(), received.get_seq(), received.get_content(),
             body_len, received.get_length()))
    assert (received.get_cmd(), received.get_seq(), received.get_content()) == \
        (v.cmd_at_fetch_by_code, 7, body)


def main():
    show_record(build_record())
    round_trip_envelope(b"hello, platform")


if __name__ == "__main__":
    main()
