#include "app/app.h"

// The program takes no arguments.
int main(int, char**)
{
    return quindora_main();
}
