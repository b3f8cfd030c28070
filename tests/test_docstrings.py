"""help() on every native class, method and module function says something of
its own, and the facts whose misstatement would mislead a caller hold: the
command codes the message classes name, what NetHeader.decode's len means,
the exact messages the decoders raise, and what a failed decode leaves."""
import re
import struct

import pytest

import vederuriv as v

# The empty alias classes made with type() have __module__ "vederuriv".
NATIVE_CLASSES = [n for n in dict.fromkeys(v.__all__)
                  if isinstance(getattr(v, n), type) and getattr(v, n).__module__ == "builtins"]
FUNCTIONS = [n for n in dict.fromkeys(v.__all__)
             if callable(getattr(v, n)) and not isinstance(getattr(v, n), type)]


METHODS = [(c, k) for c in NATIVE_CLASSES for k in vars(getattr(v, c))
           if not k.startswith("__")]


def body(obj, name):
    """The docstring after its text signature ("name(...)\\n--\\n\\n")."""
    doc = obj.__doc__ or ""
    if doc.startswith(name + "(") and "\n--\n\n" in doc:
        return doc.split("\n--\n\n", 1)[1]
    return doc


def flat(text):
    return " ".join(text.split())


def test_every_native_class_is_counted():
    assert len(NATIVE_CLASSES) == 72
    assert "TCError" not in NATIVE_CLASSES  # an empty placeholder, left without a docstring


@pytest.mark.parametrize("name", NATIVE_CLASSES)
def test_class_has_its_own_docstring(name):
    cls = getattr(v, name)
    doc = vars(cls).get("__doc__") or ""
    assert doc.strip()
    # help() shows it as written: paragraphs are wrapped, not one long line.
    assert max(len(line) for line in doc.splitlines()) <= 92


@pytest.mark.parametrize("cls,method", METHODS, ids=[f"{c}.{m}" for c, m in METHODS])
def test_method_has_its_own_docstring(cls, method):
    text = body(vars(getattr(v, cls))[method], method)
    assert text.strip()
    assert max(len(line) for line in text.splitlines()) <= 92


@pytest.mark.parametrize("name", FUNCTIONS)
def test_module_function_has_its_own_docstring(name):
    text = body(getattr(v, name), name)
    assert text.strip()
    assert max(len(line) for line in text.splitlines()) <= 92


# Only the module makes instances of these.
NOT_CREATABLE = {"Field", "IndexMeta", "MarketMeta", "PyIndexDataMap"}


@pytest.mark.parametrize("name", NATIVE_CLASSES)
def test_constructor_says_what_it_does(name):
    cls = getattr(v, name)
    text = body(vars(cls)["__new__"], "__new__")
    assert max(len(line) for line in text.splitlines()) <= 92
    doc = flat(text)
    assert "Create and return a new object" not in doc
    if name in NOT_CREATABLE:
        with pytest.raises(TypeError) as info:
            cls.__new__(cls)
        assert f'Raises TypeError "{info.value}"' in doc
    else:
        assert f"Creates a new {name}. It takes no arguments" in doc
        assert type(cls.__new__(cls)) is cls
        with pytest.raises(TypeError):
            cls.__new__(cls, 1)


# ---- command codes ------------------------------------------------------------

# (class, the command constant its docstring names)
COMMANDS = [
    ("ATUniverseReq", "cmd_at_universe_rev"),
    ("ATUniverseRes", "cmd_at_universe_rev"),
    ("ATStartBacktestReq", "cmd_at_start_backtest"),
    ("ATStartBacktestRes", "cmd_at_start_backtest"),
    ("ATControlBacktestReq", "cmd_at_ctrl_backtest"),
    ("ATControlBacktestRes", "cmd_at_ctrl_backtest"),
    ("TAMarketStatusNotification", "cmd_ta_market_status"),
    ("ProgressRes", "cmd_ta_push_progress"),
    ("LogRes", "cmd_ta_push_log"),
    ("ATFetchByCodeReq", "cmd_at_fetch_by_code"),
    ("ATFetchByTimeReq", "cmd_at_fetch_by_time"),
    ("ATFetchSVRes", "cmd_at_fetch_by_code"),
    ("ATFetchSVRes", "cmd_at_fetch_by_time"),
    ("ATUniverseSeedsReq", "cmd_at_universe_seeds"),
    ("ATUniverseSeedsRes", "cmd_at_universe_seeds"),
    ("ATAccountAddReq", "cmd_at_account_add"),
    ("ATAccountAddRes", "cmd_at_account_add"),
    ("ATAccountEditReq", "cmd_at_account_edit"),
    ("ATAccountEditRes", "cmd_at_account_edit"),
    ("ATAccountChangeCapitalReq", "cmd_at_account_change_capital"),
    ("ATAccountChangeCapitalRes", "cmd_at_account_change_capital"),
    ("ATManualTradeReq", "cmd_at_manual_trade"),
    ("ATManualTradeEditReq", "cmd_at_manual_edit"),
    ("ATManualTradeRes", "cmd_at_manual_trade"),
    ("ATManualTradeRes", "cmd_at_manual_edit"),
    ("ATSubscribeReq", "cmd_at_subscribe"),
    ("ATUnsubscribeReq", "cmd_at_unsubscribe"),
    ("Keepalive", "net_cmd_zelt_route_keepalive"),
    ("ZeltCompassCategory", "net_cmd_zelt_route_prote_clientid"),
]


@pytest.mark.parametrize("cls,constant", COMMANDS)
def test_message_class_names_its_command_code(cls, constant):
    code = getattr(v, constant)
    doc = flat(getattr(v, cls).__doc__)
    assert f"{constant} (0x{code:04X})" in doc or f"{constant}, 0x{code:04X}" in doc


MENTION = re.compile(r"\b((?:net_)?cmd_\w+)(?: \(|, | )0x([0-9A-Fa-f]{4})\b")


@pytest.mark.parametrize("name", NATIVE_CLASSES)
def test_every_command_code_a_docstring_names_is_the_constants_value(name):
    for constant, code in MENTION.findall(flat(getattr(v, name).__doc__)):
        assert getattr(v, constant) == int(code, 16), constant


# ---- NetHeader.decode(buf, len) ------------------------------------------------

HEADER = bytes.fromhex("04 00000001 00 6001")  # version 4, seq 1, flag 0, cmd 0x6001


@pytest.mark.parametrize("buf,length,returned,fields", [
    (HEADER, 0, 0, (0, 0, 0, 0)),                  # len 0 reads nothing, even a whole header
    (HEADER + b"\xff\xff", 3, 8, (4, 1, 0, 0x6001)),  # len is not the size of buf
    (HEADER, 2**64 - 1, 8, (4, 1, 0, 0x6001)),
])
def test_net_header_decode_len_only_says_whether_to_read(buf, length, returned, fields):
    doc = flat(body(v.NetHeader.decode, "decode"))
    assert "len is not the length of buf" in doc
    assert "len 0 returns 0 and leaves the header unchanged" in doc
    assert "any other value reads the first 8 bytes" in doc
    h = v.NetHeader()
    assert h.decode(buf, length) == returned
    assert (h.get_version(), h.get_seq(), h.get_flag(), h.get_cmd()) == fields


# ---- what the docstrings say is raised ---------------------------------------------

def _edit_res_basket(method):
    return lambda: getattr(v.ATAccountEditRes(), method)(0)


# (the callable's docstring owner, a call that fails)
RAISES = [
    (v.ATAccountAddRes.decode, lambda: v.ATAccountAddRes().decode(b"")),
    (v.ATAccountChangeCapitalRes.decode, lambda: v.ATAccountChangeCapitalRes().decode(b"")),
    (v.ATAccountEditRes.decode, lambda: v.ATAccountEditRes().decode(b"")),
    (v.ATManualTradeReq.decode, lambda: v.ATManualTradeReq().decode(b"")),
    (v.ATManualTradeEditReq.decode, lambda: v.ATManualTradeEditReq().decode(b"")),
    (v.DRMarketStatus.decode, lambda: v.DRMarketStatus().decode(b"")),
    (v.NetBaseResponse.decode, lambda: v.NetBaseResponse().decode(b"")),
    (v.NetBaseResponse.decode_string, lambda: v.NetBaseResponse().decode_string(b"")),
    (v.HistoryErrorResponse.decode, lambda: v.HistoryErrorResponse().decode(b"")),
    (v.HistoryErrorResponse.decode_string, lambda: v.HistoryErrorResponse().decode_string(b"")),
    (v.NetResponse.decode_string, lambda: v.NetResponse().decode_string(b"", v.IndexSerializer())),
    (v.NetHeader.decode, lambda: v.NetHeader().decode(b"\x04", 1)),
    (v.NetHeader.decode_string, lambda: v.NetHeader().decode_string(b"\x04")),
    (v.Keepalive.decode, lambda: v.Keepalive().decode(b"\x01\x02\x03")),
    (v.ZeltCompassCategory.decode, lambda: v.ZeltCompassCategory().decode(b"\x00")),
    (v.ZeltCompassCategory.decode, lambda: v.ZeltCompassCategory().decode(b"\x00\x02\x00\x00\x00\x05a")),
    (v.ATAccountEditReq.encode, lambda: v.ATAccountEditReq().encode()),
    (v.ATAccountEditRes.basket_uuid, _edit_res_basket("basket_uuid")),
    (v.ATAccountEditRes.basket_capital, _edit_res_basket("basket_capital")),
    (v.ATAccountEditRes.basket_cash, _edit_res_basket("basket_cash")),
    (v.ATAccountEditRes.position_count, _edit_res_basket("position_count")),
]


@pytest.mark.parametrize("method,call", RAISES, ids=[m.__qualname__ for m, _ in RAISES])
def test_docstring_quotes_the_message_raised(method, call):
    with pytest.raises(Exception) as info:
        call()
    assert info.type is Exception
    message = str(info.value)
    doc = flat(body(method, method.__name__))
    # The whole message, or its prefix up to a ": " followed by "...".
    cuts = [m.end() for m in re.finditer(": ", message)]
    assert message in doc or any(f'"{message[:i]}..."' in doc for i in cuts), message


# ---- what a decode returns and leaves ------------------------------------------------

PREFIX = struct.pack(">iiiI", 7, 1, 2, 2) + b"no"  # seq 7, status 1, error_code 2, error_msg b"no"


def _manual_trade(cls):
    req = cls()
    req.set_seq(7)
    return req.encode()


# (class, a whole body with seq 7): decode reads it whole or not at all.
WHOLE = [
    (v.ATAccountAddRes, PREFIX + struct.pack(">III", 0, 0, 0) + b"\x01"),  # three empty uuids, type 1
    (v.ATAccountChangeCapitalRes, PREFIX),
    (v.ATAccountEditRes, PREFIX + struct.pack(">iII", 0, 0, 0)),  # second error, empty text, no baskets
    (v.ATManualTradeReq, _manual_trade(v.ATManualTradeReq)),
    (v.ATManualTradeEditReq, _manual_trade(v.ATManualTradeEditReq)),
]


@pytest.mark.parametrize("cls,whole", WHOLE, ids=[c.__name__ for c, _ in WHOLE])
def test_whole_body_decode_returns_0_ignores_the_rest_and_fails_without_change(cls, whole):
    doc = flat(body(cls.decode, "decode"))
    assert "returns 0; bytes after the body are ignored" in doc
    assert "raises Exception and changes nothing" in doc
    msg = cls()
    assert msg.decode(whole + b"\xff") == 0
    assert msg.get_seq() == 7
    with pytest.raises(Exception):
        msg.decode(struct.pack(">i", 8) + whole[4:-1])
    assert msg.get_seq() == 7


def test_market_status_broadcast_keeps_the_fields_read_before_a_failure():
    assert "with the fields before the failure already replaced" in flat(body(v.DRMarketStatus.decode, "decode"))
    sent = v.DRMarketStatus()
    sent.set_status(5)
    cut = sent.encode()[:1 + 4 + 8 + 4 + 2]  # runtime, category, session id, status, half an error code
    got = v.DRMarketStatus()
    with pytest.raises(Exception):
        got.decode(cut)
    assert got.get_status() == 5


@pytest.mark.parametrize("make,buf,returned", [
    (v.Keepalive, b"\x01\x00\x00\x00", None),
    (v.ZeltCompassCategory, b"\x00\x02\x00\x00\x00\x00", None),
    (v.DRMarketStatus, v.DRMarketStatus().encode(), None),
    (v.ATManualTradeRes, b"", 0),  # never raises on its content
])
def test_decode_returns_what_its_docstring_says(make, buf, returned):
    doc = flat(body(make.decode, "decode"))
    assert f"returns {returned}" in doc
    assert make().decode(buf) == returned


def test_manual_trade_reply_failure_is_seen_by_is_ok_not_by_the_return_value():
    assert "check is_ok(), not the return value" in flat(body(v.ATManualTradeRes.decode, "decode"))
    res = v.ATManualTradeRes()
    assert res.decode(struct.pack(">iiiI", 7, 0, 0, 0) + b"\x00\x00\x00\x09uu") == 0
    assert not res.is_ok()
    assert res.get_seq() == 0
