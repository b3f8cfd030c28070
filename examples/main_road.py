"""The main road of vederuriv.

Builds market-data records, loads a schema catalogue, packs the records into a
batch group and back, wraps a body in the platform's WebSocket envelope and
unwraps it again, as the coordinator does with every frame, and cuts a TCP
byte stream into ring frames. Then it routes records to calculator workers the
way the coordinator does: each stock code goes to the least-loaded worker, and
each worker reads its message as JSON.

Run from the repository root after `make`:
    PYTHONPATH=build /usr/bin/python3 examples/main_road.py
"""
import struct

import vederuriv as v

META_ID = 1001
# (column name, type code, precision)
COLUMNS = [(b"volume", v.data_type_int, 0), (b"close", v.data_type_double, 2), (b"tag", v.data_type_string, 0)]


def build_record(code=b"600000", volume=1200):
    sv = v.StructValue()
    sv.set_namespace(v.namespace_global)
    sv.set_meta_id(META_ID)
    sv.set_time_tag(20240102093000000)
    sv.set_granularity(60)
    sv.set_market(b"SSE")
    sv.set_stock_code(code)
    sv.resize(3)
    sv.set_int(0, volume)        # volume
    sv.set_double(1, 10.25)      # close
    sv.set_string(2, b"open")    # session tag
    return sv


def show_record(sv):
    print("record: namespace=%d meta_id=%d time_tag=%d granularity=%d market=%r stock_code=%r"
          % (sv.get_namespace(), sv.get_meta_id(), sv.get_time_tag(),
             sv.get_granularity(), sv.get_market(), sv.get_stock_code()))
    print("  %d fields: int=%d double=%r string=%r"
          % (sv.size(), sv.get_int(0), sv.get_double(1), sv.get_string(2)))


def snappy_literal(data):
    """A raw Snappy block made of literals only (valid, if not small)."""
    n, out = len(data), bytearray()
    while True:
        out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
        n >>= 7
        if not n:
            break
    for i in range(0, len(data), 60):
        chunk = data[i:i + 60]
        out.append((len(chunk) - 1) << 2)
        out += chunk
    return bytes(out)


def catalogue():
    """The compressed "DataDef" catalogue a storage master would send: one meta."""
    def text(b):
        return struct.pack(">I", len(b)) + b
    entry = struct.pack(">HIIH", v.namespace_global, META_ID, META_ID, v.namespace_global)
    entry += text(b"global::bars") + text(b"one-minute bars")
    entry += struct.pack(">III", 1, 60, 240)                       # granularity 60 -> 240 samples
    entry += b"\x00" + struct.pack(">I", 0) + text(b"bar") + struct.pack(">I", 1) + text(b"")
    entry += struct.pack(">I", len(COLUMNS))
    for pos, (name, code, precision) in enumerate(COLUMNS):
        entry += struct.pack(">I", pos) + text(name) + bytes([code]) + struct.pack(">IiB", precision, 1, 0)
    return snappy_literal(struct.pack(">I", 1) + entry)


def serializer():
    ser = v.IndexSerializer()
    ser.update_schema_from_binary(catalogue())
    return ser


def round_trip_batch(records):
    ser = serializer()
    meta = ser.schema().metas()[0]
    print("schema: %r revision %d, columns %r" % (meta.get_name(), meta.get_revision(),
                                                  [f.get_name() for f in meta.get_fields()]))
    group = ser.serialize_batch(records)
    back = ser.deserialize_batch(group)
    print("batch group: %d rows in %d bytes; first row back: close=%r" % (len(back), len(group),
                                                                         back[0].get_double(1)))
    assert [r.get_int(0) for r in back] == [r.get_int(0) for r in records]
    return group


def read_stream(bodies):
    stream = b"".join(v.encode_raw_frame(v.cmd_at_fetch_by_code, seq, body) for seq, body in enumerate(bodies))
    reader = v.RawFrameReader()
    frames = reader.feed(stream[:-3]) + reader.feed(stream[-3:])
    print("stream: %d frames, seqs %r, %d bytes pending" % (len(frames), [f[1] for f in frames], reader.pending()))


def round_trip_envelope(body):
    out = v.NetPackage()
    out.set_cmd(v.cmd_at_fetch_by_code)
    out.set_seq(7)
    out.set_content(body)
    wire = out.encode_string()
    print("envelope: %d bytes of raw Snappy" % len(wire))

    received = v.NetPackage()
    body_len = received.decode_string(wire)
    print("decoded: cmd=0x%04x seq=%d content of %d bytes (frame %d bytes)"
          % (received.get_cmd(), received.get_seq(), body_len, received.get_length()))
    assert (received.get_cmd(), received.get_seq(), received.get_content()) == \
        (v.cmd_at_fetch_by_code, 7, body)


def route_to_workers(records):
    """The coordinator's side: one task per (market, stock code), each new task to
    the least-loaded of two workers; then each worker's side."""
    ser = serializer()
    msg = v.TCDataCommunication()
    msg.set_compressor(ser)
    msg.set_sva(v.namespace_global, META_ID, records)
    msg.set_lb_key_mask(False, False, True, True, False)   # key by market and code
    new_tasks = {key: [] for key in msg.wild_task_keys()}  # no dependents
    msg.update_clusters(new_tasks, 2)
    print("tasks: %s" % ", ".join("%s/%s -> %s" % (k.market.decode(), k.code.decode(), sorted(ids))
                                  for k, ids in msg.workers.items()))
    for worker, data in msg.worker_svm().items():
        reader = v.TCDataCommunication()
        reader.set_compressor(ser)
        print("worker %d: %s" % (worker, reader.decode_to_json(data).decode()))


def main():
    record = build_record()
    show_record(record)
    group = round_trip_batch([record, build_record()])
    round_trip_envelope(group)
    read_stream([b"first", group, b""])
    route_to_workers([build_record(b"600000", 100), build_record(b"600036", 200), build_record(b"600000", 300)])


if __name__ == "__main__":
    main()
