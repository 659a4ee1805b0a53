// Quillmoor: the setup wizard for IP cameras.

#include "app/App.h"

int main(int argc, char** argv) {
    return qm::RunQuillmoor(argc, argv);
}
