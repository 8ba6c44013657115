// A tiny shared library for the dynamic-library test: one export.
extern "C" __attribute__((visibility("default"))) int VexlorTestAnswer(int question) { return question * 2; }
