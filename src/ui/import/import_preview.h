#pragma once

// The servers found in a configuration or a PuTTY export, each with a check box: the user
// picks the ones to import. Servers that are already saved are shown but cannot be picked.

#include <QCheckBox>
#include <optional>
#include <vector>

#include "core/async/task.h"
#include "core/import/ssh_config.h"
#include "ui/kit/navigator.h"

class QPushButton;

namespace ostrel {

class ImportPreview : public Page {
    Q_OBJECT

public:
    // `saved[i]` says whether `servers[i]` is already saved; `localUser` stands in for a
    // missing user.
    ImportPreview(std::vector<ImportedServer> servers, std::vector<bool> saved,
                  QString localUser, QWidget* parent = nullptr);
    ~ImportPreview() override;

    // The ticked servers in list order once "Import" is pressed; nothing when the page is
    // left another way.
    Task<std::optional<std::vector<ImportedServer>>> result() const { return promise_.task(); }

    QCheckBox* checkBox(int row) const { return boxes_.at(static_cast<std::size_t>(row)); }
    QPushButton* importButton() const { return importButton_; }

private:
    void refresh();
    void finish();

    std::vector<ImportedServer> servers_;
    std::vector<bool> saved_;
    std::vector<QCheckBox*> boxes_;
    QPushButton* importButton_ = nullptr;
    Promise<std::optional<std::vector<ImportedServer>>> promise_;
};

}  // namespace ostrel
