/*
 * Hands the untouched arguments to VexaDiskCLI::main, whose result becomes the exit status.
 */
#include "VexaDiskCLI.h"

int main(int argc, char** argv)
{
    return VexaDiskCLI::main(argc, argv);
}
