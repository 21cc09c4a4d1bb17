// Native message and question boxes.
//
// Contract: ask() blocks the calling thread until the user answers and must
// not be called on the main thread: the backend shows the dialog on the main
// thread while the asking thread waits.
#pragma once

#include <string>

namespace velmorin::platform {

enum class DialogKind { Info, Question };

struct DialogSpec {
    DialogKind kind = DialogKind::Info;
    std::string title;
    std::string message;
    // For Info the single button's label (empty: the toolkit's OK); for
    // Question the accept and cancel labels.
    std::string accept_label;
    std::string cancel_label;
};

enum class DialogAnswer { Accepted, Cancelled, Failed };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual DialogAnswer ask(const DialogSpec& props) = 0;
};

}  // namespace velmorin::platform
