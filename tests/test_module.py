"""The module entry: registration order, constants, alias classes, import rules."""
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

import vederuriv

# ---- the registration order, written out independently ------------------------
# Each step lists its additions in order: a (name, value) pair is an integer
# constant, a bare name a class or module function.

PLATFORM_COMMANDS = [
    ("cmd_at_start_backtest", 0x5001),
    ("cmd_at_ctrl_backtest", 0x5002),
    ("cmd_at_universe_rev", 0x5003),
    ("cmd_at_universe_meta", 0x5004),
    ("cmd_at_universe_seeds", 0x5005),
    ("cmd_at_fetch_by_code", 0x5006),
    ("cmd_at_fetch_by_time", 0x5007),
    ("cmd_at_run_formula", 0x5008),
    ("cmd_at_reg_formula", 0x5009),
    ("cmd_at_del_formula", 0x500A),
    ("cmd_at_cal_formula", 0x500B),
    ("cmd_at_reg_libraries", 0x500C),
    ("cmd_at_subscribe", 0x500D),
    ("cmd_at_subscribe_sort", 0x500E),
    ("cmd_at_unsubscribe", 0x500F),
    ("cmd_at_account_add", 0x5010),
    ("cmd_at_account_del", 0x5011),
    ("cmd_at_account_edit", 0x5012),
    ("cmd_at_manual_trade", 0x5014),
    ("cmd_at_manual_edit", 0x5015),
    ("cmd_at_query_orders", 0x501C),
    ("cmd_at_handshake", 0x5020),
    ("cmd_at_account_change_capital", 0x502A),
    ("cmd_ta_market_status", 0x5021),
    ("cmd_ta_push_data", 0x5022),
    ("cmd_ta_market_trellith", 0x5023),
    ("cmd_ta_subscribe_header", 0x5024),
    ("cmd_ta_push_progress", 0x5025),
    ("cmd_ta_push_log", 0x5026),
    ("cmd_ta_push_formula", 0x5027),
    ("cmd_td_push_start", 0x1005),
    ("cmd_td_coverup", 0x100A),
    ("net_cmd_zelt_route_keepalive", 0x6001),
    ("net_cmd_zelt_route_datadef", 0x6668),
]

LIST_ALIASES = [
    "StructValueVector", "IndexMetaVector", "FieldVector", "Int32Vector", "Int64Vector",
    "Uint32Vector", "DoubleVector", "StringVector", "Int32PairVector", "SecuritySelectorVector",
    "UniverseOutExportDefVector", "UniverseOutSubAccountVector", "StructValueKeyValueVector",
    "MarketMetaVector",
]
DICT_ALIASES = [
    "Int32PairVectorMap", "StringToStringVector", "StringToSetOfStringMap", "StringToSetOfUint32Map",
    "UniverseInMap", "UniverseOutMap", "UniverseOutExportMap", "ImportsMap", "Int32StringMap",
    "Uint32ToByteArrayMap", "StructValueKeyToSetOfUint32Map", "StructValueKeyToSetOfStructValueKeyMap",
    "MarketCategoryMap", "MarketSecurityMap",
]
SET_ALIASES = ["Uint32Set", "StringSet"]
PLACEHOLDERS = [
    "TCError", "TCLog", "TCReady", "ATBaseResponse", "ATCalFormulaRes", "ATCalFormulaRTRes",
    "ATRegFormulaRes", "ATSubscribeOrderRes", "ATSubscribeRes", "ATSubscribeSVRes", "DRCoverUpReq",
    "DRPushStartRes",
]
ALIASES = LIST_ALIASES + DICT_ALIASES + SET_ALIASES + PLACEHOLDERS

STEPS = [
    # 1
    ["StructValue", ("namespace_global", 0), ("namespace_private", 1),
     ("data_type_int", 1), ("data_type_double", 2), ("data_type_string", 3), ("data_type_vint", 4),
     ("data_type_vdouble", 5), ("data_type_vstring", 6), ("data_type_int_64", 7), ("data_type_vint_64", 8),
     ("index_field_type_integer", 1), ("index_field_type_double", 2), ("index_field_type_string", 3),
     ("index_field_type_vinteger", 4), ("index_field_type_vdouble", 5), ("index_field_type_vstring", 6),
     ("index_field_type_int_64", 7), ("index_field_type_vint_64", 8)],
    # 2
    ["Field", "IndexMeta", "IndexSchema", "IndexSerializer", "PyIndexDataMap", "Commission",
     ("entrust_oc_open", 48), ("entrust_oc_close", 49), ("entrust_direction_buy", 48),
     ("entrust_direction_sell", 49)],
    # 3
    ["next_market_break_time", "next_market_continue_time", "equivalant_market_time", "tradeday_sections",
     "sampler_tm_bound", "sampler_tm_begin", ("FLOOR", 0), ("CEIL", 1), ("ROUND", 2)],
    # 4
    ["MarketStatus", "calculate_market_status", "calculate_market_status_include_weekend",
     "this_tradeday_sections", ("market_state_open", 0), ("market_state_close", 1),
     ("market_state_trade_day_begin", 2), ("market_state_trade_day_end", 3), ("market_state_tick", 4)],
    # 5
    ["ZeltCompassCategory", ("zeltcompass_category_sampler", 0), ("zeltcompass_category_soldier", 1),
     ("zeltcompass_category_client", 2)],
    # 6
    ["VossertConfig", "VossertStructValueKey", "initialize", "start", "stop", "read_meta", "read_sv",
     "copy_struct_value", "write_sv"],
    # 7
    ["MarketMeta", "MarketInfo", "load_market_meta_from_json_str", "encode_raw_frame"],
    # 8
    ["RawFrameReader", "NetHeader", "Keepalive", ("network_magic_num", 0x75F4C465),
     ("net_cmd_zelt_route_prote_clientid", 0x6667)] + PLATFORM_COMMANDS,
    # 9
    [("runtime_type_backtest", 0), ("runtime_type_live", 1), ("category_indicator", 1),
     ("client_category_index_calculator", 1), ("error_no_interface", 16),
     ("control_backteset_operation_deploy", 0), ("control_backtest_operation_deploy", 0),
     ("control_backtest_operation_retire", 1), ("control_backtest_operation_runpass", 2),
     ("control_backtest_operation_tail", 3), ("control_backtest_operation_stop", 4),
     ("control_backtest_operation_continue", 5), ("control_backtest_operation_marked", 6),
     ("account_edit_operation_add_sub_account", 1), ("account_edit_operation_del_sub_account", 2),
     ("account_edit_operation_assign_trader", 3), ("account_edit_operation_assign_strategy", 4),
     ("account_edit_operation_change_password", 5), ("account_edit_operation_change_capital", 6),
     ("account_edit_operation_rename", 7), ("account_edit_operation_change_basket_capital", 8),
     ("account_edit_operation_update_pattern", 9), ("account_edit_operation_check_strategy", 10),
     ("account_category_stock", 0), ("account_category_future", 1), ("account_category_any", 2),
     ("sample_granularity_type_min", 0), ("sample_granularity_type_enum", 1)],
    # 10
    list(ALIASES),
    # 11
    ["TCHistoricalReq", "TCHistoricalRes", "TCDataCommunication", "StructValueKey", "TCInitialize",
     "TCMarketStatus", "TCComplete", "UniverseIn", "UniverseInImport", "SecuritySelector", "UniverseOut",
     "UniverseOutExport", "UniverseOutExportDef", "UniverseOutSubAccount", "UniverseOutSampleGranularity",
     "SamplerConfiguration", "NetPackage", "ATUniverseReq", "ATUniverseRes", "BacktestParams",
     "ATStartBacktestReq", "ATStartBacktestRes", "ATControlBacktestReq", "ATControlBacktestRes",
     "ATAccountEditReq", "ATAccountAddReq", "ATAccountAddRes", "ATAccountChangeCapitalReq",
     "ATAccountChangeCapitalRes", "ATAccountEditRes", "TAMarketStatusNotification", "ProgressRes", "LogRes",
     "ATFetchByCodeReq", "ATFetchByTimeReq", "ATUniverseSeedsReq", "ATFetchSVRes", "ATUniverseSeedsRes",
     "ATManualTradeReq", "ATManualTradeEditReq", "ATManualTradeRes", "DRMarketStatus", "DRPushStartReq",
     "DRPushStartRes", "DRPushStopReq", "DRPushStopRes", "DRBinaryPushDataReq", "DRSamplerPushDataReq",
     "DRReportMarketMetaReq"],
    # 12
    [("cmd_dt_market_status", 0x1004), ("cmd_td_push_start", 0x1005), ("cmd_td_push", 0x1006),
     ("cmd_td_push_stop", 0x1007), ("cmd_td_market_meta", 0x100B), ("cmd_dd_report_market", 0x100C),
     ("cmd_tb_market_status", 0x4005), ("orvel_push_type_live", 0), ("orvel_push_type_historical", 1)],
    # 13
    ["NetRequest", "NetResponse", "NetBaseRequest", "NetBaseResponse", "HistoryErrorResponse",
     "ATSubscribeReq", "ATUnsubscribeReq"],
]

STEP10 = 9  # index of step 10 (the alias classes) in STEPS
CONSTANTS = [e for step in STEPS for e in step if isinstance(e, tuple)]
ALIAS_SET = set(ALIASES)


def _is_native_class(obj):
    return isinstance(obj, type) and obj.__module__ == "builtins" and "__dict__" not in vars(obj)


def _push_start_res_is_message_class():
    return _is_native_class(vederuriv.DRPushStartRes)


def _expected_registered():
    """The full order, keeping of the classes and functions only those registered so far."""
    out = []
    for i, step in enumerate(STEPS):
        for e in step:
            if isinstance(e, tuple):
                out.append(e[0])
            elif i == STEP10:
                out.append(e)  # the alias classes are always there
            elif e == "DRPushStartRes":
                if _push_start_res_is_message_class():
                    out.append(e)
            elif hasattr(vederuriv, e):
                out.append(e)
    return out


EVERYTHING_REGISTERED = all(
    hasattr(vederuriv, e) for step in STEPS for e in step if not isinstance(e, tuple)
) and _push_start_res_is_message_class()


def test_the_tables_here_count_what_the_module_promises():
    flat = [e[0] if isinstance(e, tuple) else e for step in STEPS for e in step]
    assert len(flat) == 238
    assert len(set(flat)) == 236
    assert len(CONSTANTS) == 106
    assert len(ALIASES) == 42


def test_registration_order_of_what_is_registered():
    assert vederuriv.__all__[0] == "StructValue"
    assert list(vederuriv.__all__) == _expected_registered()


def test_every_name_in_all_is_an_attribute():
    for name in vederuriv.__all__:
        assert isinstance(name, str)
        assert hasattr(vederuriv, name), name


@pytest.mark.skipif(not EVERYTHING_REGISTERED, reason="not every class and function is registered yet")
def test_all_is_complete():
    names = vederuriv.__all__
    assert len(names) == 238
    assert len(set(names)) == 236
    assert names.count("cmd_td_push_start") == 2
    assert names.count("DRPushStartRes") == 2


def test_cmd_td_push_start_is_registered_in_steps_8_and_12():
    names = vederuriv.__all__
    first = names.index("cmd_td_push_start")
    assert names.count("cmd_td_push_start") == 2
    assert names[first - 1] == "cmd_ta_push_formula"
    assert names[first + 1] == "cmd_td_coverup"
    second = names.index("cmd_td_push_start", first + 1)
    assert names[second - 1] == "cmd_dt_market_status"
    assert names[second + 1] == "cmd_td_push"


@pytest.mark.parametrize("name,value", CONSTANTS, ids=[f"{n}-{i}" for i, (n, _) in enumerate(CONSTANTS)])
def test_constant_value(name, value):
    got = getattr(vederuriv, name)
    assert type(got) is int
    assert got == value


@pytest.mark.parametrize("name,value", [
    ("network_magic_num", 1978975333),
    ("cmd_at_account_change_capital", 0x502A),
    ("net_cmd_zelt_route_datadef", 0x6668),
    ("control_backteset_operation_deploy", 0),
    ("control_backtest_operation_deploy", 0),
    ("entrust_oc_open", ord("0")),
    ("entrust_direction_sell", ord("1")),
])
def test_constants_called_out(name, value):
    assert getattr(vederuriv, name) == value


def test_module_docstring_has_three_lines():
    assert vederuriv.__doc__
    assert len(vederuriv.__doc__.strip().splitlines()) == 3


# ---- the alias classes ------------------------------------------------------------

@pytest.mark.parametrize("name", LIST_ALIASES)
def test_list_alias(name):
    cls = getattr(vederuriv, name)
    assert cls.__bases__ == (list,)
    assert cls.__name__ == name
    v = cls()
    assert v.empty() is True
    assert v.size() == 0
    assert v.push_back(7) is None
    assert v.size() == 1 and type(v.size()) is int
    assert v.empty() is False
    assert list(v) == [7]


@pytest.mark.parametrize("name", DICT_ALIASES)
def test_dict_alias(name):
    cls = getattr(vederuriv, name)
    assert cls.__bases__ == (dict,)
    assert cls().empty() is True
    d = cls({1: 2})
    assert d.size() == 1
    assert d.empty() is False
    assert not hasattr(cls, "push_back")


@pytest.mark.parametrize("name", SET_ALIASES)
def test_set_alias(name):
    cls = getattr(vederuriv, name)
    assert cls.__bases__ == (set,)
    s = cls()
    assert s.empty() is True
    assert s.insert(b"a") is None
    s.insert(b"a")
    assert s.size() == 1
    assert s.empty() is False


def _own_attributes(cls):
    return {k for k in vars(cls) if k not in ("__module__", "__dict__", "__weakref__", "__doc__")}


@pytest.mark.parametrize("name,own", [(n, {"push_back", "size", "empty"}) for n in LIST_ALIASES]
                         + [(n, {"size", "empty"}) for n in DICT_ALIASES]
                         + [(n, {"insert", "size", "empty"}) for n in SET_ALIASES]
                         + [(n, set()) for n in PLACEHOLDERS if n != "DRPushStartRes"])
def test_alias_adds_nothing_else(name, own):
    assert _own_attributes(getattr(vederuriv, name)) == own


@pytest.mark.parametrize("name", [n for n in PLACEHOLDERS if n != "DRPushStartRes"])
def test_placeholder_is_an_empty_object_subclass(name):
    cls = getattr(vederuriv, name)
    assert cls.__bases__ == (object,)
    assert type(cls()) is cls


def test_push_start_res_placeholder_or_message_class():
    cls = vederuriv.DRPushStartRes
    if _push_start_res_is_message_class():
        return  # step 11 replaced the placeholder
    assert cls.__bases__ == (object,)
    assert _own_attributes(cls) == set()


@pytest.mark.skipif(not hasattr(vederuriv, "DRPushStopReq"), reason="the push message classes are not registered yet")
def test_push_start_res_is_the_message_class_once_registered():
    assert _push_start_res_is_message_class()


def test_alias_functions_are_shared():
    # One function object per lambda, shared by every class.
    for attr, names in [("size", LIST_ALIASES + DICT_ALIASES + SET_ALIASES),
                        ("empty", LIST_ALIASES + DICT_ALIASES + SET_ALIASES),
                        ("push_back", LIST_ALIASES),
                        ("insert", SET_ALIASES)]:
        fns = {id(vars(getattr(vederuriv, n))[attr]) for n in names}
        assert len(fns) == 1, attr


@pytest.mark.parametrize("name", [n for n in ALIASES if n != "DRPushStartRes"])
def test_alias_class_belongs_to_the_module(name):
    # DRPushStartRes is left out: step 11 replaces its placeholder.
    assert getattr(vederuriv, name).__module__ == "vederuriv"


@pytest.mark.parametrize("make", [
    lambda: vederuriv.Int32Vector([1]),
    lambda: vederuriv.StringVector([b"a", b"b"]),
    lambda: vederuriv.Int32PairVectorMap({1: 2}),
    lambda: vederuriv.StringSet({b"a"}),
], ids=["Int32Vector", "StringVector", "Int32PairVectorMap", "StringSet"])
def test_alias_instance_pickles_by_reference(make):
    value = make()
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(value, protocol)
        assert b"vederuriv" in data, protocol
        back = pickle.loads(data)
        assert type(back) is type(value), protocol
        assert back == value, protocol


MAIN_SHADOWS_BUILTINS = textwrap.dedent("""
    {before}
    import vederuriv as v
    {after}
    x = v.StructValueVector()
    x.push_back(1)
    assert x.size() == 1, x.size()
    assert x.empty() is False
    d = v.Int32PairVectorMap({{1: 2}})
    assert d.size() == 1 and not d.empty()
    s = v.StringSet()
    s.insert(b"a")
    assert s.size() == 1 and not s.empty()
    print("ok")
""")


@pytest.mark.parametrize("before,after", [
    ("len = None", ""),
    ("", "len = None"),
    ("len = lambda x: 42", ""),
    ("del __builtins__", ""),
])
def test_alias_classes_ignore_main_globals(before, after):
    # A real __main__ (python -c) whose globals shadow what the lambdas call.
    code = MAIN_SHADOWS_BUILTINS.format(before=before, after=after)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


# ---- classes and functions ---------------------------------------------------------

def _native_classes():
    return [n for n in dict.fromkeys(vederuriv.__all__)
            if isinstance(getattr(vederuriv, n), type) and n not in ALIAS_SET]


NOT_CREATABLE = {"Field", "IndexMeta", "MarketMeta", "PyIndexDataMap"}
Py_TPFLAGS_HAVE_GC = 1 << 14


@pytest.mark.parametrize("name", _native_classes())
def test_native_class_layout(name):
    cls = getattr(vederuriv, name)
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == name
    assert cls.__dictoffset__ != 0 if name == "TCDataCommunication" else cls.__dictoffset__ == 0
    assert cls.__weakrefoffset__ == 0
    assert not cls.__flags__ & Py_TPFLAGS_HAVE_GC
    if sys.version_info >= (3, 10):  # 3.9 strips a heap type's signature from its docstring
        assert cls.__text_signature__ == (None if name in NOT_CREATABLE else "()")
    for attr, value in vars(cls).items():
        if not attr.startswith("__") and callable(value):
            assert value.__text_signature__.startswith("($self"), attr


@pytest.mark.parametrize("name", sorted(NOT_CREATABLE))
def test_classes_without_constructor(name):
    if not hasattr(vederuriv, name):
        pytest.skip(f"{name} is not registered yet")
    with pytest.raises(TypeError) as e:
        getattr(vederuriv, name)()
    assert str(e.value) == f"No constructor defined for {name}"


@pytest.mark.parametrize("name", [n for n in dict.fromkeys(vederuriv.__all__)
                                  if type(getattr(vederuriv, n)).__name__ == "builtin_function_or_method"])
def test_module_function_belongs_to_the_module(name):
    f = getattr(vederuriv, name)
    assert f.__module__ == "vederuriv"
    assert f.__self__ is vederuriv
    assert f.__text_signature__.startswith("(")


def test_struct_value_text_signature():
    if sys.version_info < (3, 10):
        pytest.skip("3.9 strips the signature from a heap type's docstring")
    assert vederuriv.StructValue.__text_signature__ == "()"


@pytest.mark.parametrize("method,signature", [
    ("get_int", "($self, pos)"),
    ("set_int", "($self, pos, v)"),
    ("resize", "($self, sz)"),
    ("copy", "($self, s)"),
    ("size", "($self)"),
    ("set_market", "($self, v)"),
])
def test_method_text_signature(method, signature):
    assert getattr(vederuriv.StructValue, method).__text_signature__ == signature


@pytest.mark.skipif(not hasattr(vederuriv, "encode_raw_frame"), reason="no module function registered yet")
def test_module_function_signature_shows_defaults():
    f = vederuriv.encode_raw_frame
    assert f.__text_signature__ == "(cmd, seq, body, version=4, flag=0)"


# ---- import -------------------------------------------------------------------------------

def test_init_function_is_the_only_exported_symbol():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("no nm on this machine")
    r = subprocess.run([nm, "-D", "--defined-only", vederuriv.__file__], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert [line.split()[-1] for line in r.stdout.splitlines()] == ["PyInit_vederuriv"]


def test_reimport_gives_the_same_module_and_classes():
    names = list(vederuriv.__all__)
    before = {n: getattr(vederuriv, n) for n in names}
    saved = sys.modules.pop("vederuriv")
    try:
        import vederuriv as again
        assert again is saved
        assert again.__all__ == names  # no registration ran again
        for name, obj in before.items():
            assert getattr(again, name) is obj, name
    finally:
        sys.modules["vederuriv"] = saved


SUBINTERPRETER_IMPORT = textwrap.dedent("""
    import os, sys, _testcapi
    import vederuriv
    out = sys.argv[1]
    code = '''
    try:
        import vederuriv
    except ImportError as e:
        r = "ImportError:" + str(e)
    except BaseException as e:
        r = type(e).__name__ + ":" + str(e)
    else:
        r = "imported"
    with open(%r, "w") as f:
        f.write(r)
    ''' % out
    _testcapi.run_in_subinterp(code)
    print(open(out).read())
    sv = vederuriv.StructValue()
    sv.resize(1)
    print(sv.size())
""")


def test_second_interpreter_is_refused():
    try:
        import _testcapi  # noqa: F401
    except ImportError:
        pytest.skip("no _testcapi: this interpreter cannot start a sub-interpreter from Python")
    if not hasattr(_testcapi, "run_in_subinterp"):
        pytest.skip("_testcapi has no run_in_subinterp")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "result")
        r = subprocess.run([sys.executable, "-c", SUBINTERPRETER_IMPORT, out],
                           capture_output=True, text=True, env=env, timeout=60)
    assert r.returncode == 0, r.stderr
    first, second = r.stdout.splitlines()
    assert first.startswith("ImportError:")
    assert "interpreter" in first
    assert second == "1"  # the main interpreter's module is untouched
