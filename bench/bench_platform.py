"""Throughput of the account, manual-trade and data-push messages.

Each line stands next to a baseline measured in the same run:
- DRBinaryPushDataReq.encode of a 10,000-row batch against
  IndexSerializer.serialize_batch of the same rows (one uncompressed group:
  what the push adds is the grouping by key and the Snappy block);
- ATAccountEditRes.decode of a reply of 1,000 baskets of 10 positions, and
  ATManualTradeReq.decode + encode of an order with every tagged part, each
  against a pure-Python reader of the same bytes written with struct.
"""
import struct

from benchlib import best_of, bar_record

import vederuriv as v  # noqa: E402
from helpers.catalog import DOUBLE, INT, INT64, STRING, Column, Meta, plain_catalog, text  # noqa: E402
from helpers.snappy import compress  # noqa: E402

ROWS = 10_000
BASKETS, POSITIONS = 1_000, 10
ORDERS = 20_000

COLUMNS = [Column(1, b"open", DOUBLE, precision=2), Column(2, b"close", DOUBLE, precision=2),
           Column(3, b"volume", INT64), Column(4, b"count", INT), Column(5, b"code", STRING)]


def records():
    out = []
    for i in range(ROWS):
        sv = bar_record(i, len(COLUMNS), granularity=0)
        sv.set_double(0, 10 + i % 97 / 7)
        sv.set_double(1, 11 + i % 89 / 3)
        sv.set_int_64(2, i * 1000)
        sv.set_int(3, i)
        sv.set_string(4, b"X%05d" % i)
        out.append(sv)
    return out


def edit_reply():
    body = struct.pack(">iii", 1, 0, 0) + text(b"") + struct.pack(">i", 0) + text(b"") + struct.pack(">I", BASKETS)
    for b in range(BASKETS):
        body += text(b"strategy") + text(b"basket-%04d" % b) + struct.pack(">I", POSITIONS)
        for p in range(POSITIONS):
            body += text(b"SH") + text(b"600%03d" % p) + struct.pack(">BQ", p % 2, 100 * p)
        body += struct.pack(">dd", 1e6, 5e5)
    return body


def py_edit_reply(body):
    """The same reply read with struct: what a pure-Python decoder costs."""
    off = 12
    (n,) = struct.unpack_from(">I", body, off)
    off += 4
    msg = body[off:off + n].decode()
    off += n + 4
    (n,) = struct.unpack_from(">I", body, off)
    off += 4 + n
    (count,) = struct.unpack_from(">I", body, off)
    off += 4
    baskets = []
    for _ in range(count):
        (n,) = struct.unpack_from(">I", body, off)
        off += 4 + n
        (n,) = struct.unpack_from(">I", body, off)
        uuid = body[off + 4:off + 4 + n].decode()
        off += 4 + n
        (pc,) = struct.unpack_from(">I", body, off)
        off += 4
        positions = []
        for _ in range(pc):
            (n,) = struct.unpack_from(">I", body, off)
            market = body[off + 4:off + 4 + n].decode()
            off += 4 + n
            (n,) = struct.unpack_from(">I", body, off)
            symbol = body[off + 4:off + 4 + n].decode()
            off += 4 + n
            direction, volume = struct.unpack_from(">BQ", body, off)
            off += 9
            positions.append((market, symbol, direction, volume))
        capital, cash = struct.unpack_from(">dd", body, off)
        off += 16
        baskets.append((uuid, capital, cash, positions))
    return msg, baskets


ORDER = (struct.pack(">i", 1) + text(b"token") + text(b"sub") + text(b"SH") + text(b"600000")
         + struct.pack(">iiiiiiQ", 0, 0, 100, 1234, 2, 0, 0) + text(b"")
         + bytes.fromhex("03 AA FFFFFFFE 0102030405060708 80000001 FFFFFFFFFFFFFFFF 7FF8000000000001")
         + bytes.fromhex("02 01 00000001 0000000A 00000000 FFFFFFF6 8000000000000000 0000000000000001 "
                         "FFFFFFFFFFFFFFFF 1122334455667788")
         + bytes.fromhex("01 02 FFFFFFFF 0000000000000003 00000004 0000000000000005 FFFFFFFFFFFFFFFA 07 00000000")
         + bytes.fromhex("02 00000064 000000C8"))


def py_order_round_trip(body):
    """Fields 1 to 13 with struct, the parts sliced by their layouts, then joined back."""
    off, fields = 0, []
    for kind in "i s s s s i i i i i i Q s".split():
        if kind == "s":
            (n,) = struct.unpack_from(">I", body, off)
            fields.append(body[off + 4:off + 4 + n].decode())
            off += 4 + n
        else:
            fields.append(struct.unpack_from(">" + kind, body, off)[0])
            off += struct.calcsize(kind)
    layouts = [{0: [], 1: [4, 4], 2: [4, 4], 3: [1, 4, 8, 4, 8, 8]},
               {0: [], 1: [1, "L", "L"], 2: [1, "L", "L", 4, 8, 8, 8, 8]},
               {0: [], 1: [1, 4, 8, 4, 8, 8, 1, "L"]},
               {0: [], 1: [4, 4], 2: [4, 4], 3: [1, 4, 8, 4, 8, 8]}]
    parts = []
    for layout in layouts:
        start = off
        kind = body[off]
        off += 1
        for w in layout[kind]:
            if w == "L":
                (n,) = struct.unpack_from(">I", body, off)
                off += 4 + 4 * n
            else:
                off += w
        parts.append(body[start:off])
    out = struct.pack(">i", fields[0])
    for f in fields[1:5]:
        out += text(f.encode())
    out += struct.pack(">iiiiiiQ", *fields[5:12]) + text(fields[12].encode())
    return out + b"".join(parts)


def main():
    ser = v.IndexSerializer()
    ser.update_schema_from_binary(compress(plain_catalog([Meta(id=7, namespace=0, name=b"global::bars",
                                                               fields=COLUMNS)])))
    batch = records()
    push = v.DRBinaryPushDataReq()
    push.set_compressor(ser)
    push.set_values(batch)
    body = push.encode()
    enc = best_of(push.encode)
    base = best_of(lambda: ser.serialize_batch(batch))
    print(f"DRBinaryPushDataReq, {ROWS} rows, body {len(body)} bytes")
    print(f"  encode                     {ROWS / enc:14,.0f} rows/s")
    print(f"  baseline serialize_batch   {ROWS / base:14,.0f} rows/s")

    reply = edit_reply()
    res = v.ATAccountEditRes()
    res.decode(reply)
    assert res.basket_count() == BASKETS and res.position(BASKETS - 1, POSITIONS - 1)[1] == b"600009"
    assert len(py_edit_reply(reply)[1]) == BASKETS
    mb = len(reply) / 1e6
    print(f"ATAccountEditRes, {BASKETS} baskets x {POSITIONS} positions, {len(reply)} bytes")
    print(f"  decode                     {mb / best_of(lambda: res.decode(reply)):10.1f} MB/s")
    print(f"  baseline struct reader     {mb / best_of(lambda: py_edit_reply(reply)):10.1f} MB/s")

    order = v.ATManualTradeReq()
    order.decode(ORDER)
    assert order.encode() == ORDER == py_order_round_trip(ORDER)

    def native():
        for _ in range(ORDERS):
            order.decode(ORDER)
            order.encode()

    def python():
        for _ in range(ORDERS):
            py_order_round_trip(ORDER)

    print(f"ATManualTradeReq, {len(ORDER)}-byte order with every tagged part")
    print(f"  decode + encode            {ORDERS / best_of(native):14,.0f} orders/s")
    print(f"  baseline struct round trip {ORDERS / best_of(python):14,.0f} orders/s")


if __name__ == "__main__":
    main()
