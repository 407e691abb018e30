// quorvant: estimates the polychoric correlation of a two-way table of
// ratings from the files in the current directory.
#include "driver/run.h"

int main() { return quorvant::run("."); }
