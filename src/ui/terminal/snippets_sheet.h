#pragma once

// The snippets sheet: saved commands run in (or typed into) a terminal, added, edited,
// reordered and deleted in place. Every change saves the list at once.

#include <QPointer>
#include <optional>

#include "core/async/task.h"
#include "core/model/host.h"

class QWidget;

namespace ostrel {

class AppState;

// What the user chose in the sheet: the text to send (the command, with CR when it runs).
Task<std::optional<QString>> showSnippetsSheet(QPointer<QWidget> context, AppState* state);

// The "Add snippet" / "Edit snippet" dialog; nothing when cancelled.
Task<std::optional<Snippet>> editSnippet(QPointer<QWidget> context, std::optional<Snippet> snippet = std::nullopt);

}  // namespace ostrel
