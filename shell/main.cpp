// The executable's entry point: the resources bound, then the program.
#include "resources/resources.h"
#include "shell/startup.h"

int main() {
    glimpy::AttachResources();
    glimpy::GlimpyMain();
}
