// Built without debug information and stripped of its symbol table: a fault in its internal
// function leaves only the module to name.
namespace {

int* volatile g_null = nullptr;

__attribute__((noinline)) void InternalFault() {
    *g_null = 3;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void StrippedModuleFault() {
    InternalFault();
}
