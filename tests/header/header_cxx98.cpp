// The same checks with the header compiled as C++98.
#include "header_c89.c"
