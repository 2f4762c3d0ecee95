/*
 * Builds a static, scrolling help page from translated texts and shell commands. The small
 * builders above the constructor each make one kind of block: a numbered step, a heading, a note,
 * a command box or a folding tile that holds such boxes. The constructor adds them to a single
 * column from top to bottom, so the order of its calls is the order on the page. Download commands
 * share the base address from agentDownloadBase(), and each copy button passes its command through
 * commandToCopy() first.
 */
#include "ui/help/agent_help_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <string_view>

#include "l10n/app_localizations.h"
#include "ostrel_core/agent_download.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/expansion_tile.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 760;
// The example server name of the "wrong address" command.
const QString kExampleDomain = QStringLiteral("server.example.com");

// The path begins with a slash because the base has none at its end. With -f, curl prints no error
// page on an HTTP failure, so sh is not fed one as a script. Both step 1 and the tile for other
// systems show this command.
QString universalInstaller() {
    return QStringLiteral("curl -fsSL ") + agentDownloadBase() +
           QStringLiteral("/ostrel-ssh/install.sh | sh");
}

// A command in a box with a copy button.
class Cmd : public QFrame {
public:
    Cmd(const QString& command, QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("command"));
        setStyleKind(this, "card");
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 6, 6, 6);
        layout->setSpacing(8);
        // The box shows the full command with its trailing comment; only the copied text is cut.
        auto* text = new SelectableText(command, monoFont(12.5), this);
        text->setObjectName(QStringLiteral("commandText"));
        auto* copy = new IconButton(IconKind::copy, texts().copyAction(), this);
        copy->setObjectName(QStringLiteral("copyCommand"));
        // The lambda takes its own copy of command, since the reference parameter may no longer be
        // valid when the button is clicked.
        connect(copy, &QToolButton::clicked, this, [this, command] {
            QGuiApplication::clipboard()->setText(commandToCopy(command));
            showSnackBar(this, texts().copied());
        });
        layout->addWidget(text, 1, Qt::AlignVCenter);
        layout->addWidget(copy, 0, Qt::AlignVCenter);
    }
};

// A numbered step: a round badge with the number, then the title.
QWidget* step(int number, const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);
    auto* badge = plainLabel(QString::number(number), row);
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    setStyleRole(badge, "badge");
    auto* label = plainLabel(title, row, true);
    label->setFont(scaledFont(label->font(), 1.2, QFont::Medium));
    layout->addWidget(badge);
    // The title takes all the width left beside the fixed-size badge.
    layout->addWidget(label, 1);
    return row;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent, true);
    label->setFont(scaledFont(label->font(), 1.2, QFont::DemiBold));
    label->setContentsMargins(0, 16, 0, 0);
    return label;
}

QLabel* smallText(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent, true);
    label->setFont(scaledFont(label->font(), 0.9));
    setStyleRole(label, "secondary");
    return label;
}

// A folding row: a text and commands under it.
ExpansionTile* trouble(const QString& title, const QString& text, const QStringList& commands,
                       QWidget* parent, bool textIsNote = false) {
    // An empty command list gives a tile with text only, as for the NAT entry. textIsNote picks
    // the smaller secondary style, which the package tiles use; the troubleshooting and managing
    // tiles keep normal text.
    auto* tile = new ExpansionTile(title, {}, parent);
    tile->setObjectName(QStringLiteral("trouble"));
    tile->bodyLayout()->setContentsMargins(16, 0, 8, 12);
    tile->bodyLayout()->addWidget(textIsNote ? smallText(text, tile) : plainLabel(text, tile, true));
    for (const QString& command : commands) tile->bodyLayout()->addWidget(new Cmd(command, tile));
    return tile;
}

}  // namespace

// A string_view need not end in a null character, so the length is passed along. fromUtf8() makes
// a copy that does not depend on the view.
QString agentDownloadBase() {
    const std::string_view base = agentsite::downloadBase();
    return QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size()));
}

// Cuts at the first match and drops the three spaces too: in "sudo ufw allow OpenSSH   #
// firewalld: ..." the match is at index 22, and the 22 characters of "sudo ufw allow OpenSSH"
// remain. Without a match the command comes back unchanged. A new command with a comment needs
// exactly this spacing or more before the "#", or the comment is copied as well.
QString commandToCopy(const QString& command) {
    const qsizetype comment = command.indexOf(QStringLiteral("   #"));
    return comment < 0 ? command : command.left(comment);
}

// The texts are read once, here, so the page keeps the language it was built with.
AgentHelpScreen::AgentHelpScreen(QWidget* parent) : Page(parent) {
    const AppLocalizations& l10n = texts();
    const QString base = agentDownloadBase();
    setObjectName(QStringLiteral("agentHelp"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.agentHelpTitle(), true, this));

    // Made without a parent, as it is placed in the scroll area only at the end, when it is
    // filled.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 8, 24, 32);
    layout->setSpacing(10);
    auto add = [layout](QWidget* widget) { layout->addWidget(widget); };

    add(plainLabel(l10n.agentHelpIntro(), column, true));

    add(step(1, l10n.agentStep1(), column));
    add(plainLabel(l10n.agentStep1Text(), column, true));
    add(new Cmd(universalInstaller(), column));
    add(smallText(l10n.agentStep1Note(), column));

    add(heading(l10n.agentPackagesHeading(), column));
    // The boxes are meant to be run from top to bottom. The key is stored first, under the same
    // path that signed-by names in the second command, so the two paths must change together.
    // Writing goes through "sudo tee" because a plain redirection would be opened by the user's
    // own shell, without root rights; >/dev/null keeps the key's bytes off the terminal.
    add(trouble(l10n.agentPkgDebian(), l10n.agentPkgDebianNote(),
                {QStringLiteral("curl -fsSL ") + base +
                     QStringLiteral("/ostrel-ssh/ostrel-ssh.gpg | sudo tee "
                                    "/usr/share/keyrings/ostrel-ssh.gpg >/dev/null"),
                 QStringLiteral("echo \"deb [signed-by=/usr/share/keyrings/ostrel-ssh.gpg] ") +
                     base +
                     QStringLiteral("/ostrel-ssh/apt stable main\" | sudo tee "
                                    "/etc/apt/sources.list.d/ostrel-ssh.list"),
                 QStringLiteral("sudo apt update && sudo apt install ostrel-ssh")},
                column, true));
    // Here curl itself runs under sudo, so its -o option can write into the system directory.
    add(trouble(l10n.agentPkgFedora(), l10n.agentPkgRpmNote(),
                {QStringLiteral("sudo curl -fsSL -o /etc/yum.repos.d/ostrel-ssh.repo ") + base +
                     QStringLiteral("/ostrel-ssh/rpm/ostrel-ssh.repo"),
                 QStringLiteral("sudo dnf install ostrel-ssh")},
                column, true));
    // zypper fetches the repository file from the address itself, so no separate download is
    // needed. The import option accepts the repository's key without a prompt.
    add(trouble(l10n.agentPkgSuse(), l10n.agentPkgRpmNote(),
                {QStringLiteral("sudo zypper addrepo ") + base +
                     QStringLiteral("/ostrel-ssh/rpm/ostrel-ssh.repo"),
                 QStringLiteral("sudo zypper --gpg-auto-import-keys install ostrel-ssh")},
                column, true));
    add(trouble(l10n.agentPkgOther(), l10n.agentPkgOtherNote(), {universalInstaller()}, column,
                true));
    // The download is saved as plain "ostrel-ssh" whatever the architecture, so the second command
    // fits both. The ARM hint follows the comment marker: it is visible in the box, but the copied
    // command ends at "amd64".
    add(trouble(l10n.agentPkgManual(), l10n.agentPkgManualNote(),
                {QStringLiteral("curl -fsSLo ostrel-ssh ") + base +
                     QStringLiteral(
                         "/ostrel-ssh/latest/ostrel-ssh-linux-amd64   # ARM: -linux-arm64"),
                 QStringLiteral(
                     "chmod +x ostrel-ssh && mkdir -p ~/.local/bin && mv ostrel-ssh ~/.local/bin/")},
                column, true));

    add(step(2, l10n.agentStep2(), column));
    add(plainLabel(l10n.agentStep2Text(), column, true));
    // Shown without sudo, in line with the warning about root right below.
    add(new Cmd(QStringLiteral("ostrel-ssh"), column));
    auto* warning = new QFrame(column);
    warning->setObjectName(QStringLiteral("rootWarning"));
    setStyleKind(warning, "warning");
    auto* warningLayout = new QHBoxLayout(warning);
    warningLayout->setContentsMargins(16, 12, 16, 12);
    warningLayout->setSpacing(12);
    // Aligned to the top, so the icon stays beside the first line when the warning runs over
    // several.
    warningLayout->addWidget(new IconLabel(IconKind::warning, 24, Tone::onErrorContainer, warning),
                             0, Qt::AlignTop);
    warningLayout->addWidget(plainLabel(l10n.agentRootWarning(), warning, true), 1);
    add(warning);
    add(smallText(l10n.agentStep2Note(), column));

    add(step(3, l10n.agentStep3(), column));
    add(plainLabel(l10n.agentStep3Text(), column, true));

    add(heading(l10n.agentTroubleHeading(), column));
    add(trouble(l10n.troubleAddress(), l10n.troubleAddressText(),
                {QStringLiteral("ostrel-ssh pair --host ") + kExampleDomain}, column));
    add(trouble(l10n.troubleNat(), l10n.troubleNatText(), {}, column));
    add(trouble(l10n.troublePort(), l10n.troublePortText(),
                {QStringLiteral("ostrel-ssh pair --port 2222")}, column));
    // The firewalld variant is shown as a comment, so the copy button yields only the ufw command.
    add(trouble(l10n.troubleFirewall(), l10n.troubleFirewallText(),
                {QStringLiteral("sudo ufw allow OpenSSH   # firewalld: sudo firewall-cmd "
                                "--add-service=ssh --permanent")},
                column));
    // Words in angle brackets, here and in the list below, are for the reader to replace; they are
    // copied as they stand.
    add(trouble(l10n.troubleRejected(), l10n.troubleRejectedText(),
                {QStringLiteral("su - <user> -c ostrel-ssh")}, column));
    add(trouble(l10n.troubleNoSsh(), l10n.troubleNoSshText(),
                {QStringLiteral(
                    "sudo apt install openssh-server   # dnf/zypper: openssh-server, pacman: openssh")},
                column));

    add(heading(l10n.agentManagingHeading(), column));
    // Each entry becomes one folding tile with a single command, in this order. A further command
    // needs only another line here.
    const struct {
        QString title, text, command;
    } managing[] = {
        {l10n.manageDevices(), l10n.manageDevicesText(), QStringLiteral("ostrel-ssh devices")},
        {l10n.manageRevoke(), l10n.manageRevokeText(), QStringLiteral("ostrel-ssh revoke <id>")},
        {l10n.manageSessions(), l10n.manageSessionsText(), QStringLiteral("ostrel-ssh ls")},
        {l10n.manageSameSession(), l10n.manageSameSessionText(),
         QStringLiteral("ostrel-ssh connect <name>")},
        {l10n.manageShare(), l10n.manageShareText(),
         QStringLiteral("ostrel-ssh share <name> <user> [--view]")},
        {l10n.manageHandover(), l10n.manageHandoverText(),
         QStringLiteral("ostrel-ssh handover <name> <user>")},
        {l10n.manageHooks(), l10n.manageHooksText(), QStringLiteral("ostrel-ssh hooks install")},
        {l10n.manageStatus(), l10n.manageStatusText(), QStringLiteral("ostrel-ssh status")},
    };
    for (const auto& row : managing) add(trouble(row.title, row.text, {row.command}, column));
    // Takes up spare height, so that a short page stays at the top instead of spreading out.
    layout->addStretch(1);

    auto* scroll = plainScrollArea(centered(column, kMaxContentWidth, nullptr), this);
    outer->addWidget(scroll, 1);
}

}  // namespace ostrel
