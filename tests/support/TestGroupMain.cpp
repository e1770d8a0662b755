#include "TestEnvironment.h"

// The entry of a grouped test executable: runs the test its first argument names.
int main(int argc, char **argv)
{
    return TestEnvironment::runRegisteredTest(argc, argv);
}
