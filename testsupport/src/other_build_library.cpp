// A library of the program's own as another build leaves it: only its build id, which no
// build of this tree has.
extern "C" {
__attribute__((visibility("default"))) extern const char hv_build_id[];
__attribute__((visibility("default"))) const char hv_build_id[] = "0123456789ab-feedf00d";
}
