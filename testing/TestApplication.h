#pragma once

namespace quorin {

// Creates the application object (offscreen unless QT_QPA_PLATFORM says otherwise) and runs
// every test inside it.
int RunTestsInApplication(int argc, char** argv);

}  // namespace quorin
