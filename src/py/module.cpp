// The module's entry point: the one-interpreter rule, the module cache, and
// the registration of every class, function, constant and alias class in its
// fixed order.
#include <atomic>
#include <initializer_list>
#include <utility>

#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

template <class I>
void constants(Module& m, std::initializer_list<std::pair<const char*, I>> table) {
  for (const auto& [name, value] : table) m.constant(name, value);
}

// ---- alias container classes -------------------------------------------------

PyObject* builtin(const char* name) {
  // Each call imports builtins afresh. The attribute comes back as a new reference, which the
  // caller must own, as every caller here does with a Ref.
  Ref builtins(check(run_python(PyImport_ImportModule, "builtins")));
  return check(run_python(PyObject_GetAttrString, builtins.get(), name));
}

// The private namespace the alias classes' code runs in: the builtins alone,
// so that a user's own globals (a `len` defined in __main__, say) cannot change
// what the lambdas do, and the module's name, which the classes made from it
// take as their __module__ (so help() names the module and pickle finds them).
PyObject* private_namespace() {
  // The namespace dict is returned owned via release. A failed PyDict_SetItemString leaves the
  // Python error set, hence ErrorAlreadySet.
  Ref builtins(check(run_python(PyImport_ImportModule, "builtins")));
  Ref ns(check(run_python(PyDict_New)));
  if (run_python(PyDict_SetItemString, ns.get(), "__builtins__", builtins.get()) < 0) throw ErrorAlreadySet{};
  // The value matches the module name in module_def, so classes made in this namespace report that
  // module.
  Ref name(check(PyUnicode_FromString("vederuriv")));
  if (run_python(PyDict_SetItemString, ns.get(), "__name__", name.get()) < 0) throw ErrorAlreadySet{};
  return ns.release();
}

// Evaluates a lambda expression in the private namespace.
PyObject* eval_lambda(PyObject* ns, const char* source) {
  // Py_eval_input accepts a single expression only. "<vederuriv>" is the file name tracebacks
  // show. ns serves as both globals and locals, so names resolve through its __builtins__ alone.
  Ref code(check(run_python(Py_CompileString, source, "<vederuriv>", Py_eval_input)));
  return check(run_python(PyEval_EvalCode, code.get(), ns, ns));
}

// type(name, (base,), {}), called from code of the private namespace: a new
// class takes its __module__ from the globals of the code that creates it.
class VectorClassMaker {
 public:
  // type_ holds the builtin type and call_ a lambda whose globals are ns. Calling type through
  // that lambda makes each new class read __module__ from ns's __name__.
  explicit VectorClassMaker(PyObject* ns)
      : type_(builtin("type")), call_(eval_lambda(ns, "lambda type, name, base: type(name, (base,), {})")) {}
  PyObject* operator()(const char* name, PyObject* base) const {
    // The format "OsO" passes type_ unchanged, name as a new str from the C string, and base
    // unchanged. The result is a new class.
    return check(run_python([&] { return PyObject_CallFunction(call_.get(), "OsO", type_.get(), name, base); }));
  }

 private:
  Ref type_, call_;
};

void add_alias_classes(Module& m, const VectorClassMaker& make_vector_class, const char* const* names, size_t n,
                       PyObject* base, std::initializer_list<std::pair<const char*, PyObject*>> attrs) {
  for (size_t i = 0; i < n; ++i) {
    Ref cls(make_vector_class(names[i], base));
    // Plain functions set on a class become methods. For example, StructValueVector().push_back(x)
    // calls the lambda with self bound, which runs list.append.
    for (const auto& [attr, fn] : attrs)
      if (run_python(PyObject_SetAttrString, cls.get(), attr, fn) < 0) throw ErrorAlreadySet{};
    m.add(names[i], cls.release());
  }
}

void register_alias_classes(Module& m) {
  // ns stays alive at least until this function returns. Each lambda also keeps its globals
  // through its own __globals__.
  Ref ns(private_namespace());
  const VectorClassMaker make_vector_class(ns.get());
  Ref list(builtin("list")), dict(builtin("dict")), set(builtin("set"));
  // The same function objects are shared by every alias class that receives them.
  Ref append(eval_lambda(ns.get(), "lambda self, x: self.append(x)"));
  Ref length(eval_lambda(ns.get(), "lambda self: len(self)"));
  Ref empty(eval_lambda(ns.get(), "lambda self: len(self) == 0"));

  // List-based aliases get push_back, size and empty.
  static const char* const kLists[] = {
      "StructValueVector",      "IndexMetaVector",         "FieldVector",
      "Int32Vector",            "Int64Vector",             "Uint32Vector",
      "DoubleVector",           "StringVector",            "Int32PairVector",
      "SecuritySelectorVector", "UniverseOutExportDefVector", "UniverseOutSubAccountVector",
      "StructValueKeyValueVector", "MarketMetaVector"};
  add_alias_classes(m, make_vector_class, kLists, std::size(kLists), list.get(),
                    {{"push_back", append.get()}, {"size", length.get()}, {"empty", empty.get()}});

  // Dict-based aliases get size and empty only, with no insertion alias.
  static const char* const kDicts[] = {
      "Int32PairVectorMap",      "StringToStringVector",  "StringToSetOfStringMap",
      "StringToSetOfUint32Map",  "UniverseInMap",         "UniverseOutMap",
      "UniverseOutExportMap",    "ImportsMap",            "Int32StringMap",
      "Uint32ToByteArrayMap",    "StructValueKeyToSetOfUint32Map",
      "StructValueKeyToSetOfStructValueKeyMap", "MarketCategoryMap", "MarketSecurityMap"};
  add_alias_classes(m, make_vector_class, kDicts, std::size(kDicts), dict.get(),
                    {{"size", length.get()}, {"empty", empty.get()}});

  Ref add(eval_lambda(ns.get(), "lambda self, x: self.add(x)"));
  // Set-based aliases map insert to set.add.
  static const char* const kSets[] = {"Uint32Set", "StringSet"};
  add_alias_classes(m, make_vector_class, kSets, std::size(kSets), set.get(),
                    {{"insert", add.get()}, {"size", length.get()}, {"empty", empty.get()}});

  Ref object(builtin("object"));
  // These classes subclass object and get no attributes.
  static const char* const kPlaceholders[] = {
      "TCError",        "TCLog",          "TCReady",          "ATBaseResponse",
      "ATCalFormulaRes", "ATCalFormulaRTRes", "ATRegFormulaRes", "ATSubscribeOrderRes",
      "ATSubscribeRes", "ATSubscribeSVRes", "DRCoverUpReq",     "DRPushStartRes"};
  add_alias_classes(m, make_vector_class, kPlaceholders, std::size(kPlaceholders), object.get(), {});
}

// ---- the module body -----------------------------------------------------------

void register_all(Module& m) {
  // 1. The record and the kind codes.
  register_struct_value(m);
  constants<uint16_t>(m, {{"namespace_global", 0}, {"namespace_private", 1}});
  // The data_type_ and index_field_type_ families share the codes 1 to 8 name for name.
  constants<uint8_t>(m, {{"data_type_int", 1},
                         {"data_type_double", 2},
                         {"data_type_string", 3},
                         {"data_type_vint", 4},
                         {"data_type_vdouble", 5},
                         {"data_type_vstring", 6},
                         {"data_type_int_64", 7},
                         {"data_type_vint_64", 8},
                         {"index_field_type_integer", 1},
                         {"index_field_type_double", 2},
                         {"index_field_type_string", 3},
                         {"index_field_type_vinteger", 4},
                         {"index_field_type_vdouble", 5},
                         {"index_field_type_vstring", 6},
                         {"index_field_type_int_64", 7},
                         {"index_field_type_vint_64", 8}});

  // 2. Schema classes, the batch serializer, commission.
  register_schema_classes(m);
  register_index_serializer(m);
  register_index_data_map(m);
  register_commission(m);
  constants<uint8_t>(m, {{"entrust_oc_open", 48},
                         {"entrust_oc_close", 49},
                         {"entrust_direction_buy", 48},
                         {"entrust_direction_sell", 49}});

  // 3. Calendar functions.
  register_calendar_functions(m);
  constants<int32_t>(m, {{"FLOOR", 0}, {"CEIL", 1}, {"ROUND", 2}});

  // 4. Market status.
  register_market_status(m);
  constants<int32_t>(m, {{"market_state_open", 0},
                         {"market_state_close", 1},
                         {"market_state_trade_day_begin", 2},
                         {"market_state_trade_day_end", 3},
                         {"market_state_tick", 4}});

  // 5. The identity record.
  register_zelt_compass(m);
  constants<int16_t>(m, {{"zeltcompass_category_sampler", 0},
                         {"zeltcompass_category_soldier", 1},
                         {"zeltcompass_category_client", 2}});

  // 6. Storage configuration and functions.
  register_storage(m);
  // 7. Market metadata; encode_raw_frame.
  register_market_meta(m);
  register_encode_raw_frame(m);

  // 8. Framing classes and the platform command codes.
  register_framing(m);
  m.constant<uint32_t>("network_magic_num", 0x75F4C465);
  m.constant<int16_t>("net_cmd_zelt_route_prote_clientid", 0x6667);
  constants<int16_t>(m, {{"cmd_at_start_backtest", 0x5001},
                         {"cmd_at_ctrl_backtest", 0x5002},
                         {"cmd_at_universe_rev", 0x5003},
                         {"cmd_at_universe_meta", 0x5004},
                         {"cmd_at_universe_seeds", 0x5005},
                         {"cmd_at_fetch_by_code", 0x5006},
                         {"cmd_at_fetch_by_time", 0x5007},
                         {"cmd_at_run_formula", 0x5008},
                         {"cmd_at_reg_formula", 0x5009},
                         {"cmd_at_del_formula", 0x500A},
                         {"cmd_at_cal_formula", 0x500B},
                         {"cmd_at_reg_libraries", 0x500C},
                         {"cmd_at_subscribe", 0x500D},
                         {"cmd_at_subscribe_sort", 0x500E},
                         {"cmd_at_unsubscribe", 0x500F},
                         {"cmd_at_account_add", 0x5010},
                         {"cmd_at_account_del", 0x5011},
                         {"cmd_at_account_edit", 0x5012},
                         {"cmd_at_manual_trade", 0x5014},
                         {"cmd_at_manual_edit", 0x5015},
                         {"cmd_at_query_orders", 0x501C},
                         {"cmd_at_handshake", 0x5020},
                         {"cmd_at_account_change_capital", 0x502A},
                         {"cmd_ta_market_status", 0x5021},
                         {"cmd_ta_push_data", 0x5022},
                         {"cmd_ta_market_trellith", 0x5023},
                         {"cmd_ta_subscribe_header", 0x5024},
                         {"cmd_ta_push_progress", 0x5025},
                         {"cmd_ta_push_log", 0x5026},
                         {"cmd_ta_push_formula", 0x5027},
                         {"cmd_td_push_start", 0x1005},
                         {"cmd_td_coverup", 0x100A},
                         {"net_cmd_zelt_route_keepalive", 0x6001},
                         {"net_cmd_zelt_route_datadef", 0x6668}});

  // 9. Enumerations of the message families.
  constants<uint8_t>(m, {{"runtime_type_backtest", 0}, {"runtime_type_live", 1}});
  // category_indicator and client_category_index_calculator both carry the value 1.
  constants<uint32_t>(m, {{"category_indicator", 1}, {"client_category_index_calculator", 1}, {"error_no_interface", 16}});
  constants<uint8_t>(m, {{"control_backteset_operation_deploy", 0},
                         {"control_backtest_operation_deploy", 0},
                         {"control_backtest_operation_retire", 1},
                         {"control_backtest_operation_runpass", 2},
                         {"control_backtest_operation_tail", 3},
                         {"control_backtest_operation_stop", 4},
                         {"control_backtest_operation_continue", 5},
                         {"control_backtest_operation_marked", 6},
                         {"account_edit_operation_add_sub_account", 1},
                         {"account_edit_operation_del_sub_account", 2},
                         {"account_edit_operation_assign_trader", 3},
                         {"account_edit_operation_assign_strategy", 4},
                         {"account_edit_operation_change_password", 5},
                         {"account_edit_operation_change_capital", 6},
                         {"account_edit_operation_rename", 7},
                         {"account_edit_operation_change_basket_capital", 8},
                         {"account_edit_operation_update_pattern", 9},
                         {"account_edit_operation_check_strategy", 10},
                         {"account_category_stock", 0},
                         {"account_category_future", 1},
                         {"account_category_any", 2}});
  constants<uint32_t>(m, {{"sample_granularity_type_min", 0}, {"sample_granularity_type_enum", 1}});

  // 10. Alias container classes.
  register_alias_classes(m);

  // 11. Calculator-worker and platform message classes, and the envelope.
  register_tc_historical_req(m);
  register_tc_historical_res(m);
  register_tc_data_communication(m);
  register_struct_value_key(m);
  register_tc_initialize(m);
  register_tc_market_status(m);
  register_tc_complete(m);
  register_universe(m);
  register_net_package(m);
  register_backtest_messages(m);
  register_account_messages(m);
  register_notifications(m);
  register_fetch_messages(m);
  register_manual_trade(m);
  register_push_messages(m);

  // 12. Push command codes.
  constants<int16_t>(m, {{"cmd_dt_market_status", 0x1004},
                         {"cmd_td_push_start", 0x1005},
                         {"cmd_td_push", 0x1006},
                         {"cmd_td_push_stop", 0x1007},
                         {"cmd_td_market_meta", 0x100B},
                         {"cmd_dd_report_market", 0x100C},
                         {"cmd_tb_market_status", 0x4005}});
  constants<int32_t>(m, {{"orvel_push_type_live", 0}, {"orvel_push_type_historical", 1}});

  // 13. Storage message classes and the subscribe requests.
  register_storage_messages(m);
  register_subscribe_requests(m);
}

// Registration runs first, then resolve_late_docs, and the latter only once every class exists.
// Any C++ exception becomes a Python error through translate_current_exception, and -1 reports
// failure.
int module_body(PyObject* module) {
  try {
    Module m(module);
    register_all(m);
    resolve_late_docs();
    return 0;
  } catch (...) {
    translate_current_exception();
    return -1;
  }
}

// m_size is 0 and no methods or slots are given. Everything the module exposes is added by
// module_body.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vederuriv",
    "vederuriv: what `import vederuriv` binds.\n"
    "Importing it registers the platform's record, schema, codec, frame and message classes\n"
    "and the module-level constants, whose names are lower-case snake_case.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// -1 means no interpreter owns the module yet. The first interpreter to import it stores its id
// here.
std::atomic<int64_t> owner_interpreter{-1};
// This holds a strong reference for the life of the process, so later imports return the same
// object.
PyObject* cached_module = nullptr;

}  // namespace
}  // namespace vdr::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vederuriv() {
  using namespace vdr::py;
  PyInterpreterState* interp = PyInterpreterState_Get();
  int64_t id = PyInterpreterState_GetID(interp);
  // PyInterpreterState_GetID reports failure as -1 with an error set. A -1 without an error is
  // passed through as a real id.
  if (id == -1 && PyErr_Occurred()) return nullptr;
  int64_t expected = -1;
  // On success the CAS stores id. On failure, expected receives the current owner, and the import
  // continues only if that owner is this interpreter. For example, with owner 0, an interpreter
  // with id 3 gets the ImportError.
  if (!owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    run_python(PyErr_SetString, PyExc_ImportError,
                    "vederuriv cannot be loaded into more than one interpreter of a process "
                    "(sub-interpreters are not supported)");
    return nullptr;
  }
  // An init function must return a new reference, so the cached module is increfed before it is
  // returned.
  if (cached_module) {
    Py_INCREF(cached_module);
    return cached_module;
  }
  PyObject* module = PyModule_Create2(&module_def, PYTHON_ABI_VERSION);
  if (!module) return nullptr;
  // translate_current_exception has already set the error. The half-built module is dropped.
  if (module_body(module) < 0) {
    drop_ref(module);
    return nullptr;
  }
  // If a module was cached while module_body ran, the new one is dropped, so every import returns
  // the first module.
  if (cached_module) {
    drop_ref(module);
  } else {
    cached_module = module;
  }
  // The cache keeps its own reference, and this one becomes the caller's.
  Py_INCREF(cached_module);
  return cached_module;
}
