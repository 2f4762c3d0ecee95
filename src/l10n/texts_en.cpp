/*
 * Supplies the English wording of the app's interface as one AppLocalizations implementation that
 * other code reaches through englishTexts(). Fixed wording is looked up by TextId in a single
 * switch, while sentences that carry a name, a path, a count or another value have a method each
 * that joins literals around the arguments. The class holds no data, so a result depends on the
 * arguments alone and calls may come in any order. Values arrive ready for display or as plain
 * numbers, and the methods add the words, the punctuation and, where the wording needs it, the
 * choice between singular and plural.
 */
#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

// Being in the unnamed namespace, the class cannot be named from another source file, so callers
// work through the AppLocalizations interface. It is final and has no fields, and its methods are
// const, so one object can serve the whole program. With override on each method, a signature that
// drifts from the base class stops the build instead of quietly adding an unrelated method.
class AppLocalizationsEn final : public AppLocalizations {
public:
    // More than a label: webGranted(), linkDone() and linkReceived() pass this value to
    // pluralCategory(), so changing it also changes which plural rule they follow.
    QString localeName() const override { return QStringLiteral("en"); }

    // Each case returns straight away, so there is no fall-through and the order of the cases does
    // not matter. There is no default on purpose of the language's checks: with switch warnings
    // on, a compiler can report a TextId that has no case here, and adding a default would silence
    // that. When an id is added to the enum, give it a case in this switch.
    QString text(TextId id) const override {
        switch (id) {
            case TextId::appTitle: return QStringLiteral("Ostrel SSH");
            case TextId::noServersYet: return QStringLiteral("No servers yet");
            case TextId::noServersText:
                // Adjacent literals are joined by the compiler into one string with nothing
                // between them. The space at the end of each piece is therefore part of the
                // sentence: without it "your normal " and "user" would run together. The same
                // holds for the other texts split over several source lines.
                return QStringLiteral(
                    "Install the ostrel-ssh agent on your server, run “ostrel-ssh” as your normal "
                    "user and scan the QR code — or add a server manually, like in any SSH "
                    "client.");
            case TextId::dismiss: return QStringLiteral("Dismiss");
            case TextId::connectWithPhone:
                return QStringLiteral("Connect with phone");
            case TextId::connectWithPhoneSubtitle:
                return QStringLiteral("Get the servers and sessions of a phone that already has them");
            case TextId::sendServersTitle:
                return QStringLiteral("Send servers to another device");
            case TextId::sendServersSubtitle:
                return QStringLiteral("Type the code shown on the new computer, tablet or in a browser");
            case TextId::scanEntry:
                return QStringLiteral("Scan QR code");
            case TextId::scanEntrySubtitle:
                return QStringLiteral("From a screenshot or an image file");
            case TextId::linkShowInstructions:
                // Quotes the labels a user has to find on the other screen: “Add server” is the
                // text of addServer and “Scan QR code” that of scanEntry. If either label is
                // reworded, reword this path too, or the instructions point to a button that does
                // not exist. agentStep3Text repeats the same path.
                return QStringLiteral("On your phone open Ostrel SSH → Add server → Scan QR code and scan this code.");
            case TextId::linkNoCamera:
                // The quoted words must match sendServersTitle letter for letter, since the user
                // looks for that entry on the phone. The final colon leads into the code to be
                // typed, which is not part of this string.
                return QStringLiteral("No camera? On the phone choose “Send servers to another device” and type:");
            case TextId::linkWaiting:
                return QStringLiteral("Waiting for the phone…");
            case TextId::linkPasswordsNote:
                return QStringLiteral("Passwords are not transferred: this device logs in with its own key, which never leaves it. The phone adds that key to the servers you choose.");
            case TextId::linkNewCode:
                return QStringLiteral("New code");
            case TextId::scanTitle:
                return QStringLiteral("Scan the code from your server");
            case TextId::scanAgentHint:
                // Ends with the bare command, with no full stop after it, so that a user who
                // copies the line does not take a stray character along.
                return QStringLiteral("On the server, as your normal user (not root): ostrel-ssh");
            case TextId::scanDesktopText:
                return QStringLiteral("This computer has no camera view. Open a screenshot or a photo of the QR code, or copy one to the clipboard and take it from there.");
            case TextId::scanOpenImage:
                return QStringLiteral("Open image…");
            case TextId::scanFromClipboard:
                return QStringLiteral("Image from clipboard");
            case TextId::scanChooseImage:
                return QStringLiteral("Choose an image with a QR code");
            case TextId::scanNoClipboardImage:
                return QStringLiteral("There is no image on the clipboard.");
            case TextId::scanUnreadableImage:
                return QStringLiteral("The image could not be read.");
            case TextId::scanNoCode:
                return QStringLiteral("No QR code found in the image.");
            case TextId::scanNotOstrel:
                return QStringLiteral("This QR code is not an Ostrel SSH code.");
            case TextId::linkCodeLabel:
                return QStringLiteral("Code from the new device");
            case TextId::nextAction:
                return QStringLiteral("Next");
            case TextId::linkCodeInvalid:
                // The example shows the expected shape: three groups of four, 3 × 4 = 12
                // characters, with the two hyphens not counted. The length is plain text here, so
                // a change of the code format has to be carried over by hand.
                return QStringLiteral("That is not a valid code (12 characters, e.g. ABCD-EFGH-JKMN).");
            case TextId::linkFromOutside:
                return QStringLiteral("This request came from a link opened outside the app. Tick servers only if you started it yourself on your own device.");
            case TextId::sendToDeviceText:
                return QStringLiteral("This device logs in to each server and adds the new device's key (visible in ostrel-ssh devices, removable with revoke). Passwords stay here.");
            case TextId::noPinnedHostKey:
                // The wording is identical to installNoPinnedKey further down. They are separate
                // ids, so an edit to one leaves the other as it was; change both if the advice
                // changes.
                return QStringLiteral("No pinned host key — connect to it once first");
            case TextId::noAgentKeyNote:
                return QStringLiteral("No agent: the key is added to ~/.ssh/authorized_keys");
            case TextId::addDeviceAction:
                return QStringLiteral("Add device");
            case TextId::linkDoneAction:
                return QStringLiteral("Done");
            case TextId::browserAccessTitle:
                return QStringLiteral("Browser access");
            case TextId::browserAccessText:
                return QStringLiteral("Only on a computer you trust right now. The browser gets your persistent sessions on the chosen servers — no shell beside them, no sharing — until the time runs out, you disconnect it here, or its tab closes.");
            case TextId::browserAccessFor:
                return QStringLiteral("For");
            case TextId::browserViewOnly:
                return QStringLiteral("View only");
            case TextId::browserViewOnlyText:
                return QStringLiteral("The browser can watch sessions but not type or start new ones");
            case TextId::browserThroughRelay:
                return QStringLiteral("Through the Ostrel server");
            case TextId::browserThroughRelayText:
                return QStringLiteral("Works with the phone locked. Servers must be reachable from the internet; the Ostrel server passes the encrypted stream and sees only addresses.");
            case TextId::browserThroughPhone:
                // webCannotVouch() quotes this label when it tells the user which option to choose
                // instead. Rename both together.
                return QStringLiteral("Through this phone");
            case TextId::browserThroughPhoneText:
                return QStringLiteral("Also for servers on this phone's network. Keep this app open with the screen on while you use the browser.");
            case TextId::browserNoServer:
                return QStringLiteral("No server with persistent sessions (Ostrel agent) reached directly — browsers can only open those.");
            case TextId::browserLetIn:
                return QStringLiteral("Let in");
            case TextId::browserStartBridge:
                return QStringLiteral("Start the bridge");
            case TextId::bridgeTitle:
                return QStringLiteral("Bridge for a browser");
            case TextId::bridgeEnded:
                // Covers two endings with one text, the browser disconnecting and the time running
                // out, so it does not tell the user which of them happened.
                return QStringLiteral("Access ended: the browser disconnected or the time ran out. Its keys were removed from the servers.");
            case TextId::bridgeConnecting:
                return QStringLiteral("Connecting to the Ostrel server…");
            case TextId::bridgeReady:
                return QStringLiteral("Ready — waiting for the browser");
            case TextId::bridgeNote:
                return QStringLiteral("The browser's encrypted connections go through this phone. Keep this screen open; leaving it pauses them.");
            case TextId::bridgeDisconnect:
                return QStringLiteral("Disconnect");
            case TextId::startFailedTitle: return QStringLiteral("Ostrel SSH could not start");
            case TextId::unknownError: return QStringLiteral("Unknown error");
            case TextId::errTlsFailed:
                return QStringLiteral("The secure connection could not be established "
                                      "(the certificate was not accepted).");
            case TextId::installNothingAccepted:
                return QStringLiteral("No server accepted the key — nothing was sent.");
            case TextId::installNoPinnedKey:
                return QStringLiteral("No pinned host key — connect to it once first");
            case TextId::remoteOutputUnusable:
                return QStringLiteral("The server's answer was too long or not readable text.");
            case TextId::storageSecureEnclave:
                // This and the next four storage texts are phrases, not sentences: no full stop,
                // and some begin in lower case. They read on after the "Private key: " of
                // privateKeyStorage(), for example "Private key: secure hardware (TEE), cannot be
                // exported". Keep that shape when adding a storage kind.
                return QStringLiteral("Secure Enclave, cannot be exported");
            case TextId::storageStrongBox:
                return QStringLiteral("StrongBox security chip, cannot be exported");
            case TextId::storageTee:
                return QStringLiteral("secure hardware (TEE), cannot be exported");
            case TextId::storageTpm: return QStringLiteral("TPM security chip, cannot be exported");
            // The one storage text without "cannot be exported". It states instead that the device
            // has no secure hardware, so do not add the promise of the other four here for the
            // sake of symmetry.
            case TextId::storageSoftware:
                return QStringLiteral(
                    "encrypted system storage (no secure hardware on this device)");
            // The limits are typed into the wording and nothing here is computed from the real
            // check. The same range, 4 to 8 digits, stands again in setPinChoicePin, so a new
            // limit means editing both texts as well as the code that enforces it.
            case TextId::lockPinLength: return QStringLiteral("PIN must have 4–8 digits");
            case TextId::lockPasswordLength:
                return QStringLiteral(
                    "Password must have at least 6 characters");
            case TextId::lockPinLabel: return QStringLiteral("PIN");
            case TextId::lockPasswordLabel: return QStringLiteral("Password");
            case TextId::lockUnlock: return QStringLiteral("Unlock");
            case TextId::lockForgotPin: return QStringLiteral("Forgot PIN?");
            case TextId::lockResetTitle: return QStringLiteral("Reset the app lock?");
            // Tells the user what is lost and what stays before something that cannot be taken
            // back: passwords, imported keys and the device key go, the server list and the
            // sessions on the servers remain. If the reset ever deletes more or less, this text
            // must change with it.
            case TextId::lockResetText:
                return QStringLiteral(
                    "The lock goes away together with everything that opens your servers: saved "
                    "passwords, imported keys and this device's key. The app then closes; pair "
                    "your servers again (ostrel-ssh pair) — your server list and sessions on the "
                    "servers stay.");
            case TextId::lockResetAction: return QStringLiteral("Remove the lock and keys");
            case TextId::lockWrongEntry: return QStringLiteral("Wrong PIN or password");
            case TextId::setPinTitle: return QStringLiteral("Set app PIN");
            case TextId::setPinChoicePin: return QStringLiteral("PIN (4–8 digits)");
            case TextId::setPinRepeat: return QStringLiteral("Repeat");
            case TextId::setPinEntriesDiffer: return QStringLiteral("The entries differ");
            // Names both kinds of entry, PIN and password, because the lock can be set up with
            // either. lockWrongEntry and appLockSubtitle do the same, so none of them needs to
            // know which kind is in use.
            case TextId::verifyPinTitle:
                return QStringLiteral(
                    "Confirm with the app PIN or password");
            case TextId::appLockMenu: return QStringLiteral("App lock…");
            case TextId::appLockTitle: return QStringLiteral("App lock");
            case TextId::appLockSubtitle:
                return QStringLiteral(
                    "Require the app PIN or password at start and after time away");
            case TextId::appLockChange: return QStringLiteral("Change PIN or password");
            case TextId::appLockTurnOff: return QStringLiteral("Turn off the lock");
            case TextId::keyPassphraseRequired: return QStringLiteral("Passphrase required");
            case TextId::keyWrongPassphrase: return QStringLiteral("Wrong passphrase");
            case TextId::errPairingNotOstrel:
                return QStringLiteral("This is not a Ostrel SSH pairing code");
            case TextId::errPairingUnsupportedVersion:
                return QStringLiteral("Unsupported code version — update the app");
            case TextId::errPairingDamaged:
                return QStringLiteral(
                    "The pairing code is damaged — run “ostrel-ssh” on the server again");
            case TextId::errPairingExpired:
                return QStringLiteral(
                    "The pairing code has expired — run “ostrel-ssh” on the server again and "
                    "scan the new one");
            case TextId::errPairingAlreadyUsed:
                return QStringLiteral(
                    "This pairing code was already used — generate a new one on the server");
            case TextId::errPairingKeyNotStored:
                return QStringLiteral(
                    "The server could not store the device key (permissions of ~/.ssh?)");
            // Begins in lower case, unlike the pairing errors above it, so it reads on after a
            // prefix: pairingFailed() with this text gives "Pairing failed: unexpected server
            // response — update the ostrel-ssh agent". pairingKeyMismatch and errPairingRejected()
            // have the same shape.
            case TextId::errPairingUnexpected:
                return QStringLiteral("unexpected server response — update the ostrel-ssh agent");
            case TextId::errTrustDeclined:
                return QStringLiteral("Server key not trusted — connection cancelled.");
            case TextId::errAuthRefused:
                // Names the two sshd settings that commonly shut out an account whose key is
                // otherwise fine. troubleRejectedText gives the longer explanation of the same
                // case, so keep the advice in both alike.
                return QStringLiteral(
                    "The server rejected the login for this user. Check that the account may "
                    "log in over SSH (AllowUsers, PermitRootLogin) — or pair again as a regular "
                    "user.");
            case TextId::errHandshake:
                return QStringLiteral(
                    "The server did not finish the SSH handshake in time. Check the address and "
                    "port.");
            // Differs from errTimeout in what was observed: here the server cannot be reached,
            // there it gives no response. The advice is the same in both, and errHandshake covers
            // a server that was reached but did not finish the SSH exchange.
            case TextId::errUnreachable:
                return QStringLiteral(
                    "Can't reach the server — check the address, port and network");
            case TextId::errTimeout:
                return QStringLiteral(
                    "The server doesn't respond — check the address, port and network");
            case TextId::errNoAddress:
                return QStringLiteral(
                    "The server has no address — add one in the server's settings");
            case TextId::linkErrExpired:
                return QStringLiteral("The code expired — show a new one on the new device.");
            case TextId::linkErrGone:
                return QStringLiteral("The code is unknown, already used or expired.");
            case TextId::linkErrBadPayload:
                return QStringLiteral("The data could not be verified (wrong code?).");
            case TextId::themeDefault: return QStringLiteral("Default");
            case TextId::themeLight: return QStringLiteral("Light");
            case TextId::errAuthTimedOut: return QStringLiteral("Authentication timed out");
            case TextId::trustTitle: return QStringLiteral("New server");
            case TextId::trustAction: return QStringLiteral("Trust");
            case TextId::cancel: return QStringLiteral("Cancel");
            // The word "Password" also appears under lockPasswordLabel and authPassword. Separate
            // ids let a translation use a different word or form in each place, so do not merge
            // them because the English happens to be equal.
            case TextId::passwordTitle: return QStringLiteral("Password");
            case TextId::pastePairingCode: return QStringLiteral("Paste pairing code");
            // Ends in a colon because the place for the link follows it on screen; the link is not
            // part of the text. Several help texts further down end the same way, in front of a
            // command or a value.
            case TextId::pastePairingCodeText:
                return QStringLiteral("The link printed under the QR code on the server:");
            case TextId::pairAction: return QStringLiteral("Pair");
            case TextId::pairingProgress: return QStringLiteral("Pairing…");
            case TextId::pairingKeyMismatch:
                return QStringLiteral(
                    "the server key does not match the QR code — possible attack, pairing stopped");
            case TextId::passwordRejectedTitle: return QStringLiteral("Password rejected");
            case TextId::connectAction: return QStringLiteral("Connect");
            case TextId::back: return QStringLiteral("Back");
            case TextId::ok: return QStringLiteral("OK");
            case TextId::save: return QStringLiteral("Save");
            case TextId::deleteAction: return QStringLiteral("Delete");
            case TextId::edit: return QStringLiteral("Edit");
            case TextId::addServer: return QStringLiteral("Add server");
            case TextId::agentHelpLink:
                return QStringLiteral("How to install the agent on a server");
            case TextId::addManually: return QStringLiteral("Add manually");
            case TextId::addManuallySubtitle: return QStringLiteral("plain SSH, no agent");
            case TextId::persistentSessions: return QStringLiteral("persistent sessions");
            case TextId::tmuxLine: return QStringLiteral("tmux");
            case TextId::deleteAgentHostText:
                return QStringLiteral("To revoke access on the server, run “ostrel-ssh revoke”.");
            case TextId::deviceKeyTitle: return QStringLiteral("Device public key");
            case TextId::deviceKeyText:
                return QStringLiteral(
                    "For servers without the agent, add it to ~/.ssh/authorized_keys:");
            case TextId::diagConsentTitle: return QStringLiteral("Diagnostic log");
            // One string holds several paragraphs: each \n\n leaves an empty line, so whatever
            // shows it has to keep line breaks. The text is a promise about what the log contains
            // and where it goes. A new kind of log entry, another path or another place for the
            // switch means editing it, together with diagShippingSubtitle, which repeats the path
            // and the list of contents.
            case TextId::diagConsentText:
                return QStringLiteral(
                    "Should the app send a diagnostic log to your server running the "
                    "agent?\n\nWhat it contains: connection events (connect, disconnect, resume), "
                    "errors, timings and character counts. Never terminal content, passwords, keys "
                    "or typed text.\n\nWhere it goes: only to your server, into "
                    "~/.local/state/ostrel-ssh/app.log. It is never sent to us or anyone "
                    "else.\n\nWhy: when something breaks, you can look at the file or attach it to "
                    "a support request.\n\nYou can change this any time: Settings → Diagnostics.");
            case TextId::diagDontSend: return QStringLiteral("Don't send");
            case TextId::diagTurnOn: return QStringLiteral("Turn on");
            case TextId::editServer: return QStringLiteral("Edit server");
            case TextId::newServer: return QStringLiteral("New server");
            case TextId::fieldName: return QStringLiteral("Name");
            case TextId::fieldAddresses:
                return QStringLiteral("Address (several, comma-separated)");
            case TextId::enterAddress: return QStringLiteral("Enter an address");
            case TextId::settingsTitle: return QStringLiteral("Settings");
            case TextId::settingsAppearance: return QStringLiteral("Appearance");
            case TextId::settingsLanguage: return QStringLiteral("Language");
            case TextId::choiceAuto: return QStringLiteral("Auto");
            case TextId::languageEnglish: return QStringLiteral("English");
            // Written in the language it stands for and not as "Polish", so that a reader of that
            // language can find it while the interface is in English. Keep it untranslated.
            case TextId::languagePolish: return QStringLiteral("Polski");
            case TextId::settingsTheme: return QStringLiteral("Theme");
            case TextId::themeModeLight: return QStringLiteral("Light");
            case TextId::themeModeDark: return QStringLiteral("Dark");
            case TextId::settingsAccent: return QStringLiteral("Accent color");
            case TextId::settingsTerminal: return QStringLiteral("Terminal");
            // The trailing space belongs to the text, because the value is put directly behind it:
            // with 14 the result is "Font size: 14", and without the space it would be "Font
            // size:14".
            case TextId::settingsFontSize: return QStringLiteral("Font size: ");
            case TextId::settingsColorScheme: return QStringLiteral("Color scheme");
            case TextId::settingsCursor: return QStringLiteral("Cursor");
            case TextId::keepAwakeTitle: return QStringLiteral("Keep screen on in terminal");
            case TextId::keepAwakeSubtitle: return QStringLiteral("Useful when watching long-running tasks");
            case TextId::altScrollTitle: return QStringLiteral("Scrolling in tmux/vim");
            case TextId::altScrollHint: return QStringLiteral("When the program takes no mouse input (e.g. tmux with mouse off)");
            case TextId::altScrollMouse: return QStringLiteral("Mouse wheel");
            case TextId::altScrollTmux: return QStringLiteral("tmux copy-mode");
            case TextId::altScrollArrows: return QStringLiteral("Arrow keys");
            case TextId::tmuxPrefixTitle: return QStringLiteral("tmux prefix");
            case TextId::tmuxPrefixSubtitle: return QStringLiteral("For scrolling in tmux; detected automatically with the agent");
            case TextId::keyBarSwitch: return QStringLiteral("Show key bar");
            case TextId::keyBarSwitchSubtitle: return QStringLiteral("Extra keys (Esc, Ctrl, arrows) below the terminal");
            case TextId::keyBarTileSubtitle: return QStringLiteral("Choose, order and lay out the keys above the keyboard");
            case TextId::pushTitle: return QStringLiteral("Notifications from servers");
            case TextId::pushSubtitle: return QStringLiteral("On this computer: a notification when a session in a background tab or window finishes a long command or gets a message, while the app is running. Pushes from the server (app closed) go to your phone.");
            case TextId::notificationOpen: return QStringLiteral("Open");
            case TextId::browsersTitle: return QStringLiteral("Browsers");
            case TextId::browsersSubtitle: return QStringLiteral("Let a browser in for a while; browsers let in");
            case TextId::browsersExplanation:
                return QStringLiteral("Browsers you let in from this phone. Disconnect ends their connections at once and removes their keys from the servers; access also ends on its own at the time shown.");
            case TextId::browsersUnreachable:
                return QStringLiteral("The Ostrel server could not be reached: open connections may last until it is. The keys were removed from the servers.");
            case TextId::settingsSecurity: return QStringLiteral("Security");
            // Reads together with its choices: lockImmediately, or a phrase from lockSecondsAway()
            // or lockMinutesAway(), such as "Lock after" with "5 min away". That is why those
            // phrases end in "away".
            case TextId::lockAfterTitle: return QStringLiteral("Lock after");
            case TextId::lockImmediately: return QStringLiteral("Immediately");
            case TextId::importedKeysTitle: return QStringLiteral("Imported keys");
            case TextId::settingsMore: return QStringLiteral("More");
            case TextId::diagTitle: return QStringLiteral("Diagnostics");
            case TextId::aboutTile: return QStringLiteral("About Ostrel SSH");
            case TextId::diagShippingTitle: return QStringLiteral("Send diagnostic log to my server");
            // A short form of diagConsentText for the settings screen. Both name
            // ~/.local/state/ostrel-ssh/app.log and both rule out terminal content, passwords and
            // typed text, so they have to stay in agreement.
            case TextId::diagShippingSubtitle: return QStringLiteral("Saved by the agent in ~/.local/state/ostrel-ssh/app.log. Contains only events (connects, errors, key counts) — never terminal content, passwords or typed text.");
            // Word for word the same as importKeyText. A change in the supported key formats has
            // to be entered in both, or two screens will tell the user different things.
            case TextId::keysIntro: return QStringLiteral("OpenSSH (ed25519, ECDSA, RSA) and PuTTY .ppk keys, with or without a passphrase. An imported key was a file, so copies of it may exist elsewhere; the app keeps it in its secure storage. The device key is safer: it is created in secure hardware and never leaves it.");
            case TextId::copyPublicKey: return QStringLiteral("Copy public key");
            case TextId::deleteKeyText: return QStringLiteral("Servers that use it will ask for a password.");
            case TextId::fieldPort: return QStringLiteral("Port");
            // The full range of usable TCP ports: the number has 16 bits, so 65535 is the highest,
            // and 0 is left out because it cannot be connected to. listenPortRange is a separate
            // text with a higher lower bound, so use this one for a port to connect to.
            case TextId::portRange: return QStringLiteral("Port 1–65535");
            case TextId::fieldUser: return QStringLiteral("User");
            case TextId::enterUser: return QStringLiteral("Enter a user");
            case TextId::authPassword: return QStringLiteral("Password");
            case TextId::authDeviceKey: return QStringLiteral("Device key");
            case TextId::authKeyFile: return QStringLiteral("Key file");
            // Makes the meaning of an empty field explicit: it leaves the stored password as it is
            // and does not clear it. Code that reads the field has to treat empty input that way
            // for the hint to be true.
            case TextId::passwordKeep: return QStringLiteral("Leave empty to keep");
            case TextId::passwordStored:
                return QStringLiteral("Stored in this device's secure storage");
            case TextId::noImportedKey: return QStringLiteral("No imported key");
            case TextId::deviceKeyHint:
                return QStringLiteral("Copy the public key with the key icon on the server list.");
            case TextId::jumpHost: return QStringLiteral("Through server (jump host)");
            case TextId::jumpHostHelp:
                // Mentions both host keys because there are two SSH servers on the way, the jump
                // host and the target, each with a key of its own. Checking the first says nothing
                // about the second.
                return QStringLiteral(
                    "Connects to the jump host first and reaches this server through it "
                    "(ProxyJump). Both host keys are checked.");
            case TextId::jumpDirect: return QStringLiteral("Directly");
            case TextId::agentSwitch:
                return QStringLiteral("Persistent sessions via ostrel-ssh agent");
            case TextId::agentSwitchSubtitle:
                return QStringLiteral("Requires the agent installed on the server");
            case TextId::tmuxSwitch: return QStringLiteral("Attach to tmux");
            case TextId::tmuxSwitchSubtitle:
                return QStringLiteral(
                    "Keeps the session across disconnects without the agent (needs tmux)");
            case TextId::terminalColors: return QStringLiteral("Terminal colors");
            case TextId::asInSettings: return QStringLiteral("As in Settings");
            case TextId::tunnelsSection: return QStringLiteral("Tunnels (port forwarding)");
            case TextId::tunnelsSectionSubtitle:
                return QStringLiteral(
                    "Local -L, remote -R and SOCKS -D; on 127.0.0.1 unless switched");
            case TextId::startedByHand: return QStringLiteral("Started by hand");
            case TextId::addTunnel: return QStringLiteral("Add tunnel");
            case TextId::trustedServerKey: return QStringLiteral("Trusted server key");
            case TextId::importFromSshConfig: return QStringLiteral("Import from ~/.ssh/config");
            case TextId::importFromPutty: return QStringLiteral("Import from PuTTY");
            case TextId::importFromPuttySubtitle: return QStringLiteral("Saved sessions; on this system choose a .reg file exported on Windows");
            case TextId::puttyFileTitle: return QStringLiteral("PuTTY sessions (.reg)");
            case TextId::noFileDialog: return QStringLiteral("No file dialog on this system (on Linux install xdg-desktop-portal).");
            case TextId::noServersFound: return QStringLiteral("No servers found");
            case TextId::importServersTitle: return QStringLiteral("Import servers");
            case TextId::importAction: return QStringLiteral("Import");
            case TextId::importKeysNote: return QStringLiteral("Key files of the chosen servers are imported too (the app asks for passphrases). A server whose key cannot be read will ask for a password.");
            case TextId::alreadySaved: return QStringLiteral("Already saved");
            case TextId::importKeyTitle: return QStringLiteral("Import key file");
            case TextId::importKeyText: return QStringLiteral("OpenSSH (ed25519, ECDSA, RSA) and PuTTY .ppk keys, with or without a passphrase. An imported key was a file, so copies of it may exist elsewhere; the app keeps it in its secure storage. The device key is safer: it is created in secure hardware and never leaves it.");
            case TextId::chooseFile: return QStringLiteral("Choose file");
            case TextId::forget: return QStringLiteral("Forget");
            case TextId::discardTitle: return QStringLiteral("Discard unsaved changes?");
            case TextId::keepEditing: return QStringLiteral("Keep editing");
            case TextId::discard: return QStringLiteral("Discard");
            case TextId::editTunnel: return QStringLiteral("Edit tunnel");
            case TextId::tunnelLocal: return QStringLiteral("Local -L");
            case TextId::tunnelRemote: return QStringLiteral("Remote -R");
            case TextId::tunnelSocks: return QStringLiteral("SOCKS -D");
            // The three help texts differ in which side listens and which side looks up the
            // target. Take a target host of "localhost": in a local tunnel it is the server
            // itself, since the name is seen from there, while in a remote tunnel it is this
            // device. With SOCKS there is no fixed target, as each app names its own.
            case TextId::tunnelLocalHelp:
                return QStringLiteral(
                    "A port on this device leads to a host and port as seen from the server.");
            case TextId::tunnelRemoteHelp:
                return QStringLiteral(
                    "A port on the server leads to a host and port as seen from this device.");
            case TextId::tunnelSocksHelp:
                return QStringLiteral(
                    "A SOCKS5 proxy on this device (no password). Apps choose the target; traffic "
                    "leaves from the server.");
            case TextId::portOnServer: return QStringLiteral("Port on the server");
            case TextId::portOnDevice: return QStringLiteral("Port on this device");
            case TextId::targetHost: return QStringLiteral("Target host");
            case TextId::targetPort: return QStringLiteral("Target port");
            case TextId::startWithSession: return QStringLiteral("Start with the session");
            case TextId::listenAll: return QStringLiteral("Listen on all interfaces (0.0.0.0)");
            case TextId::listenAllWarning:
                return QStringLiteral(
                    "Anyone who can reach this port over the network can then use the tunnel. "
                    "Leave it off unless you need it.");
            // Starts at 1024, not at 1 as in portRange, because on Unix systems the ports below
            // that are normally reserved for privileged processes and a tunnel is opened by an
            // ordinary user. As elsewhere in the table, the numbers are wording and enforce
            // nothing.
            case TextId::listenPortRange: return QStringLiteral("Port 1024–65535");
            case TextId::agentHelpTitle: return QStringLiteral("Install the agent");
            case TextId::agentHelpIntro:
                return QStringLiteral(
                    "The free ostrel-ssh agent runs on your Linux server as your normal user. It "
                    "enables QR pairing, sessions that survive disconnects and server restarts, "
                    "and notifications. It opens no ports — it works over your existing SSH "
                    "server. Plain SSH works without it.");
            case TextId::agentStep1: return QStringLiteral("Install on the server");
            // Ends in a colon since the install command is shown after it. The command itself is
            // not in this table, so it stays the same in all languages and cannot be altered by a
            // translation.
            case TextId::agentStep1Text:
                return QStringLiteral(
                    "Any Linux (x86_64 or ARM64), no root needed — run on the server:");
            case TextId::agentStep1Note:
                return QStringLiteral(
                    "Installs to ~/.local/bin after verifying the download checksum. The agent "
                    "then keeps itself up to date with signed updates.");
            case TextId::agentPackagesHeading:
                return QStringLiteral("Or with your system's package manager:");
            case TextId::agentPkgDebian:
                return QStringLiteral("Debian / Ubuntu / Mint / Raspberry Pi OS");
            case TextId::agentPkgDebianNote:
                return QStringLiteral(
                    "Signed repository: the agent updates with the system (apt upgrade) and on its "
                    "own.");
            case TextId::agentPkgFedora:
                return QStringLiteral("Fedora / RHEL / Rocky / Alma / CentOS Stream");
            case TextId::agentPkgRpmNote:
                return QStringLiteral(
                    "Signed repository: updates come with the system (dnf/zypper update).");
            case TextId::agentPkgSuse: return QStringLiteral("openSUSE / SLES");
            case TextId::agentPkgOther:
                return QStringLiteral("Arch / Manjaro / Alpine / NixOS / other");
            case TextId::agentPkgOtherNote:
                return QStringLiteral(
                    "The agent is a single static binary, so the universal installer works "
                    "everywhere.");
            case TextId::agentPkgManual: return QStringLiteral("Manual (no curl | sh)");
            case TextId::agentPkgManualNote:
                return QStringLiteral("Download the binary yourself and put it in your PATH.");
            case TextId::agentStep2: return QStringLiteral("Run it");
            case TextId::agentStep2Text:
                return QStringLiteral("As the user you want to log in as (not root):");
            case TextId::agentRootWarning:
                return QStringLiteral(
                    "Don't run it as root or with sudo. Run it as the regular user you want to log "
                    "in as — the device gets exactly that user's access. The agent refuses root "
                    "unless you pass --root.");
            case TextId::agentStep2Note:
                // Two facts here come from the agent's behaviour and are repeated as text: the
                // code is valid for 5 minutes, and the key “q” opens it from the session menu. If
                // the agent changes either one, the app goes on showing the old instructions until
                // this string is edited.
                return QStringLiteral(
                    "The first time it shows the QR code right away (valid 5 minutes). Later "
                    "“ostrel-ssh” opens the session menu — the QR code is under “q”. Server "
                    "addresses and SSH port are detected automatically.");
            case TextId::agentStep3: return QStringLiteral("Scan");
            case TextId::agentStep3Text:
                // Quotes three labels from this table: addServer, scanEntry and pastePairingCode.
                // The link is shown only by its scheme and an ellipsis, to let the user recognise
                // it in the output.
                return QStringLiteral(
                    "In the app: Add server → Scan QR code. No camera? Copy the ostrel://… link "
                    "printed under the code and use Paste pairing code.");
            case TextId::agentTroubleHeading: return QStringLiteral("If it doesn't connect");
            case TextId::troubleAddress: return QStringLiteral("Wrong or unreachable address");
            case TextId::troubleAddressText:
                return QStringLiteral(
                    "The agent lists the addresses it put in the code. Give your own (domain, "
                    "public IP, Tailscale name) — several, comma-separated:");
            case TextId::troubleNat: return QStringLiteral("Server at home behind a router (NAT)");
            case TextId::troubleNatText:
                return QStringLiteral(
                    "The agent detects this and prints your public IP. From outside your network "
                    "the router must forward the SSH port to the server — or use a VPN such as "
                    "Tailscale or WireGuard and pair with its address.");
            case TextId::troublePort: return QStringLiteral("SSH on a non-standard port");
            case TextId::troublePortText:
                return QStringLiteral("Normally read from sshd_config. To override:");
            case TextId::troubleFirewall: return QStringLiteral("Firewall blocks SSH");
            case TextId::troubleFirewallText:
                return QStringLiteral(
                    "Allow SSH in the server firewall (and in your cloud provider's security "
                    "group):");
            // The quotation marks are escaped because they belong to the visible heading: it
            // repeats the complaint the user has just read, in a shortened form of errAuthRefused,
            // so that the two can be matched.
            case TextId::troubleRejected: return QStringLiteral("\"Server rejected the login\"");
            // The interval of 12 hours is typed into the text and is not read from the update
            // timer. Change it here when the timer changes.
            case TextId::updateIdle: return QStringLiteral("At start and every 12 hours. Only signed updates are installed.");
            case TextId::updateChecking: return QStringLiteral("Checking for updates…");
            case TextId::updateUpToDate: return QStringLiteral("You have the latest version");
            case TextId::updateInstalling: return QStringLiteral("Installing update…");
            // Describes a step the user still has to carry out: the installer is open, but nothing
            // is replaced until the app is dragged. updateInstalling is the text for an
            // installation that goes on without the user.
            case TextId::updateOpened: return QStringLiteral("The installer is open — drag Ostrel SSH to Applications.");
            // Signature and checksum failures have separate texts, although both end with nothing
            // installed. A wrong checksum points to a damaged download, while a bad signature
            // means the update cannot be shown to come from its publisher, so do not fold them
            // into one message.
            case TextId::updateErrorSignature: return QStringLiteral("Invalid update signature — nothing was installed");
            case TextId::updateErrorChecksum: return QStringLiteral("The download is damaged (checksum) — nothing was installed");
            case TextId::updateErrorInstall: return QStringLiteral("The installer failed — download the new version from the website");
            case TextId::updateErrorNetwork: return QStringLiteral("Could not reach the update server");
            case TextId::updateLater: return QStringLiteral("Later");
            case TextId::updateDownloadInstall: return QStringLiteral("Download and install");
            case TextId::updateCheckTitle: return QStringLiteral("Check for updates");
            case TextId::updateStoreManaged: return QStringLiteral("Updates come from the store this app was installed from");
            case TextId::updateTestBuild: return QStringLiteral("Automatic updates are turned off in this test build");
            case TextId::updateAutoInstallTitle: return QStringLiteral("Install automatically at start");
            case TextId::updateAutoInstallText: return QStringLiteral("When no session is open; the app restarts in the new version.");
            case TextId::updateCheckNow: return QStringLiteral("Check now");
            case TextId::troubleRejectedText:
                return QStringLiteral(
                    "The server's SSH settings don't allow this user (AllowUsers/AllowGroups, "
                    "DenyUsers, PermitRootLogin) — often because pairing was run as root. Pair "
                    "again as a user that can log in over SSH:");
            case TextId::troubleNoSsh: return QStringLiteral("No SSH server installed");
            case TextId::troubleNoSshText: return QStringLiteral("Install OpenSSH server:");
            case TextId::agentManagingHeading: return QStringLiteral("Managing");
            case TextId::manageDevices: return QStringLiteral("Paired devices");
            case TextId::manageDevicesText: return QStringLiteral("List devices with access:");
            case TextId::manageRevoke: return QStringLiteral("Revoke a device");
            case TextId::manageRevokeText: return QStringLiteral("Remove a device's key (or all):");
            case TextId::manageSessions: return QStringLiteral("Sessions");
            case TextId::manageSessionsText:
                return QStringLiteral("Running and interrupted sessions:");
            case TextId::manageSameSession: return QStringLiteral("The same session on a computer");
            case TextId::manageSameSessionText:
                return QStringLiteral(
                    "From any terminal on the server (e.g. ssh) — “ostrel-ssh” with no arguments "
                    "shows the list. Ctrl+\\ detaches, the session keeps running:");
            case TextId::manageShare:
                return QStringLiteral("Share with another user of the server");
            case TextId::manageShareText:
                // Angle brackets mark the parts the user fills in: for a session "web" owned by
                // "bob" the command is "ostrel-ssh connect bob/web". They are ordinary characters
                // in this string, so a widget that guesses rich text from its content must be told
                // to show plain text.
                return QStringLiteral(
                    "They join your session as you (or only watch with --view) and run “ostrel-ssh "
                    "connect <you>/<name>”. In the app: ⋮ next to a session → Share…, or the field "
                    "in New session. Stop with “ostrel-ssh unshare”.");
            case TextId::manageHandover: return QStringLiteral("Hand a session over");
            case TextId::manageHandoverText:
                // The offer's 10 minutes are named here and again in handOverText. Both also say
                // that running programs do not move, which is the point users most easily get
                // wrong, so keep the two texts in agreement.
                return QStringLiteral(
                    "The other user gets their own session with its history and directory "
                    "(“ostrel-ssh take <you>/<name>”, or tap it in the app), yours ends; running "
                    "programs do not move. The offer lasts 10 minutes.");
            case TextId::manageHooks: return QStringLiteral("Notifications from AI tools");
            case TextId::manageHooksText:
                return QStringLiteral(
                    "A push when Claude Code, Codex, Gemini CLI, Antigravity, Cursor, opencode or "
                    "Aider finishes or asks for permission (adds a hook to each tool found, with a "
                    "backup; ostrel-ssh hooks shows the state):");
            case TextId::manageStatus: return QStringLiteral("Version and updates");
            case TextId::manageStatusText:
                return QStringLiteral("Version, update status, sessions and devices:");
            // The notices begin in lower case and have no final full stop, in the style of a
            // status line, unlike the full sentences used for dialogs. Keep new notices in the
            // same form.
            case TextId::noticeSessionGone:
                return QStringLiteral("session no longer exists — starting a new one");
            case TextId::noticeReconnected: return QStringLiteral("reconnected");
            // Separate from noticeReconnected because the outcome is different: the connection is
            // back, but the shell is a new one and what ran in the old one is not carried over.
            // The text therefore names the two ways to keep a session next time.
            case TextId::noticeNewShell:
                return QStringLiteral("reconnected — new shell; enable tmux or the agent to keep sessions");
            case TextId::noticeUnshared: return QStringLiteral("this session is no longer shared with you");
            case TextId::noticeHistoryOff:
                // Explains two things together, why the old session is gone and why it is not
                // resumed. The setting and the file are spelled out so that the user can find the
                // cause on the server.
                return QStringLiteral(
                    "the session ended (e.g. the server restarted) and this server does not keep "
                    "interrupted sessions (history = off in ~/.config/ostrel-ssh/config) — starting a "
                    "new one");
            case TextId::noticeNotInstalled:
                // Points to the help entry by the beginning of its label: agentHelpLink reads "How
                // to install the agent on a server". Renaming that label means renaming the
                // quotation here.
                return QStringLiteral(
                    "ostrel-ssh is not installed on this server (or not on its PATH) — see “How to "
                    "install the agent”");
            case TextId::sessionsRefresh: return QStringLiteral("Refresh");
            case TextId::noOpenSessions: return QStringLiteral("No open sessions");
            case TextId::unnamedSession: return QStringLiteral("(unnamed)");
            case TextId::sessionViewOnly: return QStringLiteral("view only");
            case TextId::sessionInterrupted: return QStringLiteral("interrupted — will resume");
            case TextId::anotherDevice: return QStringLiteral("another device");
            case TextId::shareMenu: return QStringLiteral("Share…");
            case TextId::handOverMenu: return QStringLiteral("Hand over…");
            case TextId::stopSharing: return QStringLiteral("Stop sharing");
            case TextId::endSession: return QStringLiteral("End session");
            case TextId::endSessionText: return QStringLiteral("Programs running in it are stopped and its history is deleted.");
            case TextId::shareTitle: return QStringLiteral("Share with another user of this server");
            case TextId::shareText: return QStringLiteral("They join this session as you, with your permissions. You can stop it at any time.");
            case TextId::viewOnlySwitch: return QStringLiteral("View only (no keyboard)");
            case TextId::shareConfirm: return QStringLiteral("Share");
            case TextId::handOverTitle: return QStringLiteral("Hand over the session");
            case TextId::handOverText: return QStringLiteral("The user gets their own session with this one's history and directory, and yours ends. Running programs do not move. The offer is valid for 10 minutes.");
            case TextId::handOverConfirm: return QStringLiteral("Hand over");
            case TextId::serverUserLabel: return QStringLiteral("User name on the server");
            // Sample input, not a default: a hint of this kind shows what a value looks like while
            // the field is empty. sessionNameHint and runAtStartHint are of the same sort, so a
            // form must not send them as if they had been typed.
            case TextId::serverUserHint: return QStringLiteral("bob");
            case TextId::sessionNameLabel: return QStringLiteral("Name (optional)");
            case TextId::sessionNameHint: return QStringLiteral("web");
            // Gives the whole rule in one line: length 1 to 32 if a name is entered at all, and
            // besides letters and digits just the dot, the underscore and the hyphen. So
            // "web-1.old" fits, while "my web" does not because of the space. The name itself is
            // optional, as sessionNameLabel says.
            case TextId::sessionNameError: return QStringLiteral("Up to 32 characters: letters, digits, . _ -");
            case TextId::runAtStartLabel: return QStringLiteral("Run at start (optional)");
            case TextId::runAtStartHint: return QStringLiteral("htop");
            case TextId::saveAsTemplate: return QStringLiteral("Save as a template");
            case TextId::shareWithLabel: return QStringLiteral("Share with (optional)");
            case TextId::userNameError: return QStringLiteral("Not a valid user name");
            case TextId::startAction: return QStringLiteral("Start");
            // The minimum agent version is part of the wording, so this message suits features
            // that need exactly that version. A feature that needs a newer agent requires a text
            // of its own or a changed number here.
            case TextId::agentTooOld: return QStringLiteral("This needs agent 0.1.25 or newer on the server (ostrel-ssh update).");
            // This and errNoAnswer are bare fragments in lower case, meant to stand after a prefix
            // or in a small status field and not as sentences of their own.
            case TextId::errNoSessionList: return QStringLiteral("no session list");
            case TextId::errNoAnswer: return QStringLiteral("no answer");
            case TextId::bannerConnecting: return QStringLiteral("Connecting…");
            case TextId::bannerReconnecting: return QStringLiteral("Reconnecting…");
            case TextId::bannerNow: return QStringLiteral("Now");
            case TextId::bannerNowTooltip: return QStringLiteral("Try again now");
            case TextId::keyBarTitle: return QStringLiteral("Key bar");
            case TextId::keyBarDefaults: return QStringLiteral("Defaults");
            case TextId::keyBarTwoRows: return QStringLiteral("Two rows");
            case TextId::keyBarHint: return QStringLiteral("Drag to reorder; ✕ removes a key.");
            case TextId::keyBarAddKey: return QStringLiteral("Add key");
            case TextId::sessionEnded: return QStringLiteral("session ended");
            case TextId::passwordRefusedLine:
                // Tells the user that no second attempt follows, because repeated wrong passwords
                // can get an address blocked by the server. If automatic retries are ever added
                // for a refused password, this text becomes untrue.
                return QStringLiteral(
                    "The server rejected the password. Open the server again to enter it — the app "
                    "does not retry by itself, so the server does not block your IP.");
            case TextId::deviceRevokedLine:
                return QStringLiteral(
                    "The server no longer accepts this device (access was revoked or its key "
                    "changed). Pair it again: run ostrel-ssh pair on the server.");
            case TextId::closeAction: return QStringLiteral("Close");
            case TextId::addSnippet: return QStringLiteral("Add snippet");
            case TextId::snippetsHint: return QStringLiteral("Select to run it; press and hold to insert it without Enter");
            case TextId::editSnippet: return QStringLiteral("Edit snippet");
            case TextId::fieldCommand: return QStringLiteral("Command");
            case TextId::moveUp: return QStringLiteral("Move up");
            case TextId::moveDown: return QStringLiteral("Move down");
            case TextId::snippetsEmpty: return QStringLiteral("No snippets yet.");
            case TextId::serverInfoLoad: return QStringLiteral("Load");
            case TextId::serverInfoMemory: return QStringLiteral("Memory");
            // The slash is part of the label: it is the path of the root directory, whose disk the
            // figure describes, and not a separator left over from a longer text.
            case TextId::serverInfoDisk: return QStringLiteral("Disk /");
            case TextId::connectAgain: return QStringLiteral("Connect again");
            case TextId::newSessionAction: return QStringLiteral("New session");
            case TextId::copyAction: return QStringLiteral("Copy");
            case TextId::copied: return QStringLiteral("Copied");
            case TextId::pasteAction: return QStringLiteral("Paste");
            case TextId::serversTooltip: return QStringLiteral("Servers");
            case TextId::newTab: return QStringLiteral("New tab");
            case TextId::closeTab: return QStringLiteral("Close tab");
            case TextId::closeAllTabsTitle: return QStringLiteral("Close all tabs?");
            case TextId::tunnelsSheetTitle: return QStringLiteral("Tunnels");
            case TextId::tunnelsEmpty: return QStringLiteral("No tunnels for this server yet.");
            case TextId::tunnelStopped: return QStringLiteral("Stopped");
            case TextId::tunnelStarting: return QStringLiteral("Starting…");
            case TextId::tunnelActive: return QStringLiteral("Active");
            case TextId::tunnelPortBusy: return QStringLiteral("Port in use");
            case TextId::tunnelReconnecting: return QStringLiteral("Reconnecting…");
            // For a count of exactly one. tunnelsActiveMany() has only the plural wording, so the
            // caller has to choose between the two before asking for the text.
            case TextId::tunnelsActiveOne: return QStringLiteral("1 port forward active");
            case TextId::moreActions: return QStringLiteral("More");
            case TextId::snippetsAction: return QStringLiteral("Snippets");
            case TextId::menuSessions: return QStringLiteral("Sessions…");
            case TextId::menuServerInfo: return QStringLiteral("Server info");
            case TextId::menuFiles: return QStringLiteral("Files (SFTP)");
            case TextId::menuTunnels: return QStringLiteral("Tunnels");
            case TextId::menuKeyBar: return QStringLiteral("Key bar…");
            case TextId::transferWaiting: return QStringLiteral("Waiting");
            case TextId::fmThisComputer: return QStringLiteral("This computer");
            case TextId::fmUploadToServer: return QStringLiteral("Upload to server");
            case TextId::fmDownloadToComputer: return QStringLiteral("Download to computer");
            case TextId::fmNewFolder: return QStringLiteral("New folder");
            case TextId::fmRefresh: return QStringLiteral("Refresh");
            case TextId::fmUp: return QStringLiteral("Up");
            case TextId::fmHomeFolder: return QStringLiteral("Home folder");
            case TextId::fmEmptyFolder: return QStringLiteral("Empty folder");
            case TextId::fmOpen: return QStringLiteral("Open");
            case TextId::fmRename: return QStringLiteral("Rename");
            case TextId::fmPermissions: return QStringLiteral("Permissions");
            case TextId::fmName: return QStringLiteral("Name");
            case TextId::fmDeleteText: return QStringLiteral("Folders are deleted with everything inside. This cannot be undone.");
            // Read, write and execute combine with owner, group and others to the nine permission
            // bits of a POSIX file mode: 3 rights × 3 classes. For example, mode 640 is read and
            // write for the owner, read for the group and nothing for others.
            case TextId::fmRead: return QStringLiteral("Read");
            case TextId::fmWrite: return QStringLiteral("Write");
            case TextId::fmExecute: return QStringLiteral("Execute");
            case TextId::fmOwner: return QStringLiteral("Owner");
            case TextId::fmGroup: return QStringLiteral("Group");
            case TextId::fmOthers: return QStringLiteral("Others");
            case TextId::fmCancelTransfer: return QStringLiteral("Cancel transfer");
            // The four answers to a name conflict, shown with fmConflictTitle(). The "all"
            // variants extend the decision beyond the file being asked about, so they need wording
            // that cannot be mistaken for the single ones.
            case TextId::fmSkipAll: return QStringLiteral("Skip all");
            case TextId::fmSkip: return QStringLiteral("Skip");
            case TextId::fmOverwriteAll: return QStringLiteral("Overwrite all");
            case TextId::fmOverwrite: return QStringLiteral("Overwrite");
            case TextId::fmTransfers: return QStringLiteral("Transfers");
            case TextId::fmClearFinished: return QStringLiteral("Clear finished");
            case TextId::fmQueueHint: return QStringLiteral("Drag files between the panels or from your file manager");
            case TextId::fmRetry: return QStringLiteral("Retry");
            case TextId::fmRemoveFromList: return QStringLiteral("Remove from list");
            // transferDone, transferCancelled and transferSkipped are end states of a transfer. A
            // failure has no entry here because it carries a reason, so it is built by
            // transferFailed().
            case TextId::transferDone: return QStringLiteral("Done");
            case TextId::transferCancelled: return QStringLiteral("Cancelled");
            case TextId::transferSkipped: return QStringLiteral("Skipped");
        }
        // Reached when no case matches, for instance with an integer cast to TextId that is not
        // one of its values. The result is a null QString, for which isEmpty() is true, so the
        // place stays blank and nothing crashes. It also keeps control from running off the end of
        // a function that must return a value.
        return {};
    }

    // The form is chosen by the plural category of the count: with "Laptop" and 1 the result is
    // “Laptop” can open 1 server., with 3 it is “Laptop” can open 3 servers. Anything that is not
    // the category one, zero included, takes the plural branch.
    QString webGranted(const QString& name, int count) const override {
        // The digit in the singular text is a literal and count is not printed there. That works
        // because in English the category one covers, among whole numbers, the number 1 alone. In
        // a language where 21 also falls into that category the same shortcut would print a wrong
        // number, so do not copy this branch unchanged into another table.
        if (pluralCategory(localeName(), count) == PluralCategory::one)
            return QStringLiteral("“") + name + QStringLiteral("” can open 1 server.");
        return QStringLiteral("“") + name + QStringLiteral("” can open ") + QString::number(count) +
               QStringLiteral(" servers.");
    }

    // Takes the label as it appears on the key, so "Ctrl" gives "Remove Ctrl".
    QString keyBarRemove(const QString& label) const override {
        return QStringLiteral("Remove ") + label;
    }

    // The sender's side of a transfer between devices, with the receiver's name last: ("Laptop",
    // 2) gives "Sent 2 servers to Laptop." Note that the parameters are in the opposite order to
    // linkReceived(), which takes the count first.
    QString linkDone(const QString& name, int count) const override {
        if (pluralCategory(localeName(), count) == PluralCategory::one)
            return QStringLiteral("Sent 1 server to ") + name + u'.';
        return QStringLiteral("Sent ") + QString::number(count) + QStringLiteral(" servers to ") +
               name + u'.';
    }

    QString installKeyNotAdded(const QString& error) const override {
        return QStringLiteral("Key not added: ") + error;
    }

    // For a server that lies behind a jump host: the key was not added to it because the step
    // before, adding the key to the jump host, did not succeed. The argument is that jump host and
    // not the server the user picked, which has to be named by the surrounding display.
    QString installJumpFailed(const QString& jumpHost) const override {
        return QStringLiteral("Not added: the key could not be added to the jump host ") + jumpHost;
    }

    // relayHost lands inside the brackets, in the middle of the sentence, so pass a bare host name
    // without punctuation. The message gives two possible causes and then the way out, quoting the
    // label of browserThroughPhone.
    QString webCannotVouch(const QString& relayHost) const override {
        return QStringLiteral("This server could not vouch for the browser to the Ostrel server "
                              "(no connection to ") +
               relayHost +
               QStringLiteral(", or it reaches the internet from another address). Choose "
                              "“Through this phone”.");
    }

    // The receiver's side, matching linkDone(): (2, "Phone") gives "Added 2 servers from Phone".
    // It has no final full stop, unlike linkDone(), so a caller that appends more text has to add
    // its own separator.
    QString linkReceived(int count, const QString& name) const override {
        if (pluralCategory(localeName(), count) == PluralCategory::one)
            return QStringLiteral("Added 1 server from ") + name;
        return QStringLiteral("Added ") + QString::number(count) +
               QStringLiteral(" servers from ") + name;
    }

    QString transferFiles(int done, int total) const override {
        // Both numbers are made into strings before joining. This matters for the first one: int
        // plus u'/' would be integer addition with the character's code, not text. For 3 of 10 the
        // result is "3/10 files".
        return QString::number(done) + u'/' + QString::number(total) + QStringLiteral(" files");
    }

    QString transferFailed(const QString& error) const override {
        return QStringLiteral("Failed: ") + error;
    }

    // Counts entries that are neither files nor folders and were left out of a transfer. 1 gives
    // "1 special file skipped", 0 and 4 give the plural.
    QString transferSpecialSkipped(int count) const override {
        // The brackets around the conditional are required: + binds more tightly than ?:, so
        // without them the number would be joined to the comparison and not to the chosen text.
        return QString::number(count) +
               (count == 1 ? QStringLiteral(" special file skipped") : QStringLiteral(" special files skipped"));
    }

    // This and the next six file errors are fragments in lower case with the path or name at the
    // end, so they can follow a prefix: transferFailed(errIsAFolder("/srv/a")) gives "Failed: is a
    // folder: /srv/a". With the path last, a long one cannot push the reason out of view.
    QString errSourceNotFound(const QString& path) const override {
        return QStringLiteral("not found: ") + path;
    }

    QString errUnsafeFileName(const QString& name) const override {
        return QStringLiteral("unsafe file name: ") + name;
    }

    QString errNotAFolder(const QString& path) const override {
        return QStringLiteral("not a folder: ") + path;
    }

    QString errIsAFolder(const QString& path) const override {
        return QStringLiteral("is a folder: ") + path;
    }

    QString errSameFile(const QString& path) const override {
        return QStringLiteral("source and target are the same file: ") + path;
    }

    // Wider than errIsAFolder() and errNotAFolder(), which report the wrong one of two usable
    // kinds. This one is for a path that is neither a regular file nor a folder, such as a socket
    // or a device node.
    QString errNotRegularFile(const QString& path) const override {
        return QStringLiteral("not a regular file or folder: ") + path;
    }

    QString errTooManyEntries(const QString& path) const override {
        return QStringLiteral("too many entries: ") + path;
    }

    QString fmFileError(const QString& error) const override {
        return QStringLiteral("File error: ") + error;
    }

    QString fmScreenTitle(const QString& server) const override {
        return server + QStringLiteral(" — SFTP");
    }

    // For a single entry, which is named in the question. For several, sftpDeleteMany() gives
    // their number instead. fmDeleteText serves as the body in both cases, since it warns about
    // folder contents without naming anything.
    QString fmDeleteOneTitle(const QString& name) const override {
        return QStringLiteral("Delete “") + name + QStringLiteral("”?");
    }

    QString fmPermissionsTitle(const QString& name) const override {
        return QStringLiteral("Permissions of “") + name + QStringLiteral("”");
    }

    QString fmConflictTitle(const QString& name) const override {
        return QStringLiteral("“") + name + QStringLiteral("” already exists");
    }

    // The size is a finished string, unit included, because no formatting happens here:
    // ("/srv/a.txt", "12 KB") gives "Replace /srv/a.txt (12 KB)?". Both parameters are strings, so
    // the compiler will not notice if they are swapped.
    QString fmConflictText(const QString& path, const QString& size) const override {
        return QStringLiteral("Replace ") + path + QStringLiteral(" (") + size + QStringLiteral(")?");
    }

    QString fmIntoItself(const QString& name) const override {
        return QStringLiteral("“") + name + QStringLiteral("” cannot be copied into itself");
    }

    // Has no singular form, so a selection of one belongs to fmDeleteOneTitle(). With 5 it gives
    // "Delete 5 items?".
    QString sftpDeleteMany(int count) const override {
        return QStringLiteral("Delete ") + QString::number(count) + QStringLiteral(" items?");
    }

    // Wraps the server's own message in brackets and starts in lower case so that it fits into
    // pairingFailed(): the message "expired" becomes "Pairing failed: the server rejected pairing
    // (expired)". The message is inserted as received, so it may be in another language than the
    // interface.
    QString errPairingRejected(const QString& message) const override {
        return QStringLiteral("the server rejected pairing (") + message + u')';
    }

    QString sessionsOn(const QString& host) const override { return QStringLiteral("Sessions on ") + host; }
    QString endSessionTitle(const QString& name) const override {
        return QStringLiteral("End \"") + name + QStringLiteral("\"?");
    }
    // The "~/" is part of the wording, so name has to be relative to the home directory: "web"
    // gives "Create ~/web and start there", while a name that already began with a slash would
    // show a doubled one.
    QString createDirAndStart(const QString& name) const override {
        return QStringLiteral("Create ~/") + name + QStringLiteral(" and start there");
    }
    QString handsOverToYou(const QString& owner) const override {
        return owner + QStringLiteral(" hands it over to you — select it to take it");
    }
    QString pairedWith(const QString& name) const override { return QStringLiteral("Paired with ") + name; }
    // The address stands in the middle of a sentence, between "open " and " on the computer", so
    // it has to come without spaces or punctuation around it.
    QString browsersEmpty(const QString& address) const override {
        return QStringLiteral("No browsers. To let one in, open ") + address +
               QStringLiteral(" on the computer and scan its code.");
    }
    // A fragment in lower case for use beside a browser's entry. The time is formatted by the
    // caller, who therefore also decides on the clock style and on whether a date is shown.
    QString browserUntil(const QString& time) const override { return QStringLiteral("until ") + time; }
    QString browserServerCount(int count) const override {
        // In the second branch the whole sum is the alternative, as + is evaluated before ?:, so
        // no brackets are needed. The direct test for 1 does the job of pluralCategory() here,
        // because English has no other special case: 0 gives "0 servers".
        return count == 1 ? QStringLiteral("1 server") : QString::number(count) + QStringLiteral(" servers");
    }
    QString linkValidFor(const QString& remaining) const override {
        return QStringLiteral("Valid for ") + remaining;
    }
    QString browserAccessHeader(const QString& name) const override {
        return QStringLiteral("Let “") + name + QStringLiteral("” in to your sessions");
    }
    // Pairs with browserAccessFor, which reads "For", to make "For 1 hour" or "For 8 hours". Only
    // whole hours can be expressed, so a limit in minutes would need a method of its own.
    QString browserHours(int hours) const override {
        return hours == 1 ? QStringLiteral("1 hour") : QString::number(hours) + QStringLiteral(" hours");
    }
    QString bridgeConnections(int count) const override {
        return count == 1 ? QStringLiteral("1 connection")
                          : QString::number(count) + QStringLiteral(" connections");
    }
    // Ends in a colon because the list of servers to choose from follows it.
    QString sendToDeviceHeader(const QString& name) const override {
        return QStringLiteral("Add “") + name + QStringLiteral("” to:");
    }
    QString pairingFailed(const QString& reason) const override {
        return QStringLiteral("Pairing failed: ") + reason;
    }
    // Shown before anything is added, because a link can be opened by someone other than the
    // person who wants to pair. It spells out the account and the target so that they can be
    // compared: ("web", "bob", "host-a", 22) gives the server "web" (bob@host-a:22). The addresses
    // come as one ready string, and the port then stands after the last of them.
    QString pairLinkConfirm(const QString& name, const QString& user, const QString& addresses,
                            int port) const override {
        // All four values go into a single arg() call, which replaces the markers in one pass.
        // With chained calls, a server name containing "%2" would itself be taken for a marker and
        // filled with the user name, and the dialog would show something other than what the link
        // holds. That call takes strings, which is why the port is converted first.
        return QStringLiteral("A link wants to add the server \"%1\" (%2@%3:%4) and pair this device "
                              "with it. Add it only if you started the pairing yourself.")
            .arg(name, user, addresses, QString::number(port));
    }
    QString sessionFrom(const QString& owner) const override { return QStringLiteral("from ") + owner; }
    QString sharedWith(const QString& users) const override { return QStringLiteral("shared: ") + users; }
    QString openOnDevice(const QString& label) const override { return QStringLiteral("open on: ") + label; }
    // For two or more devices; a single one belongs to openOnDevice(), which names it without a
    // count. The labels are already joined, so (2, "Phone, Laptop") gives "open on 2 devices:
    // Phone, Laptop". The count is not checked against the list.
    QString openOnDevices(int count, const QString& labels) const override {
        return QStringLiteral("open on ") + QString::number(count) + QStringLiteral(" devices: ") + labels;
    }
    QString deleteTemplateTitle(const QString& name) const override {
        return QStringLiteral("Delete template “") + name + QStringLiteral("”?");
    }

    QString linkErrRelay(const QString& detail) const override {
        return QStringLiteral("Relay not reachable: ") + detail;
    }

    // Pass the stored key first and the one the server showed second. Both are strings, so a swap
    // would compile and tell the user the reverse of what happened. Give the two in the same
    // notation, since the user is expected to compare them by eye.
    QString errHostKeyMismatch(const QString& expected, const QString& presented) const override {
        return QStringLiteral("The server key has changed! Expected ") + expected +
               QStringLiteral(", got ") + presented +
               QStringLiteral(". Connection stopped — this may be a man-in-the-middle attack.");
    }
    QString tunnelError(const QString& message) const override { return QStringLiteral("Error: ") + message; }
    // Covers the counts that tunnelsActiveOne does not, so it has no singular: 3 gives "3 port
    // forwards active".
    QString tunnelsActiveMany(int count) const override {
        return QString::number(count) + QStringLiteral(" port forwards active");
    }

    QString keyUnsupported(const QString& detail) const override {
        return QStringLiteral("Unsupported key file: ") + detail;
    }

    // The text for the decision on an unknown host key. The line breaks are deliberate: the
    // fingerprint gets a line to itself, so it can be compared with the output of ssh-keygen -lf,
    // which prints a key file's fingerprint, without other words next to it. Something that folds
    // line breaks into spaces would lose that.
    QString trustBody(const QString& label, const QString& keyType,
                      const QString& fingerprint) const override {
        return QStringLiteral("First connection to ") + label +
               QStringLiteral(".\n\nServer key (") + keyType + QStringLiteral("):\n") +
               fingerprint +
               QStringLiteral(
                   "\n\nCompare with the output of “ssh-keygen -lf "
                   "/etc/ssh/ssh_host_ed25519_key.pub” on the server.");
    }

    // Says that the password is saved, so it suits places where the entry really is stored. With
    // "bob" and "web" it begins "Password for bob on web."
    QString passwordPrompt(const QString& user, const QString& hostName) const override {
        return QStringLiteral("Password for ") + user + QStringLiteral(" on ") + hostName +
               QStringLiteral(". It is saved on this device.");
    }

    // The follow-up to passwordPrompt() after a refusal, with passwordRejectedTitle as its
    // heading. It announces that the new entry replaces the stored one, so a caller has to
    // overwrite the saved password and not keep both.
    QString passwordRejected(const QString& user) const override {
        return QStringLiteral("The server rejected the password for ") + user +
               QStringLiteral(". Enter it again — it replaces the saved one.");
    }
    QString importFileNotFound(const QString& path) const override {
        return path + QStringLiteral(" not found");
    }
    // Three cases, with zero tested first because it gets a sentence of its own: 0 gives "No new
    // servers", 1 gives "1 server imported" and 4 gives "4 servers imported". "New" matters in the
    // first, since servers that were already saved can be the reason for the zero.
    QString serversImported(int count) const override {
        if (count == 0) return QStringLiteral("No new servers");
        if (count == 1) return QStringLiteral("1 server imported");
        return QString::number(count) + QStringLiteral(" servers imported");
    }
    // The number stands in brackets after the verb, so no noun has to agree with it and no plural
    // choice is needed: "Import (1)" and "Import (4)" are both right.
    QString importCount(int count) const override {
        return QStringLiteral("Import (") + QString::number(count) + u')';
    }
    QString importVia(const QString& jump) const override { return QStringLiteral("via ") + jump; }
    QString passphraseFor(const QString& fileName) const override {
        return QStringLiteral("Passphrase for ") + fileName;
    }
    // error is put in unchanged after the colon, so a short fragment such as keyWrongPassphrase
    // fits: "Cannot read the key: Wrong passphrase".
    QString cannotReadKey(const QString& error) const override {
        return QStringLiteral("Cannot read the key: ") + error;
    }
    QString keyImported(const QString& name) const override {
        return QStringLiteral("Key ") + name + QStringLiteral(" imported");
    }

    // wait is a finished phrase with its unit, for example "30 s". The method does not count down,
    // so a display that shows the remaining time has to ask for the text again whenever the time
    // changes.
    QString lockTooManyAttempts(const QString& wait) const override {
        return QStringLiteral("Too many attempts — try again in ") + wait;
    }

    // The variant of sessionEnded that carries a number. The code is printed as it is, with a
    // minus sign if it is negative, and 0 gets no special treatment: "session ended, code 0".
    QString sessionEndedCode(int code) const override {
        return QStringLiteral("session ended, code ") + QString::number(code);
    }

    // hours is the remainder after the full days, and no carrying is done here. An uptime of 53
    // hours has to arrive as 2 and 5, giving "up 2 d 5 h"; passing 0 and 53 would print "up 0 d 53
    // h". The abbreviated units spare the text a plural form.
    QString serverUptime(long long days, int hours) const override {
        return QStringLiteral("up ") + QString::number(days) + QStringLiteral(" d ") + QString::number(hours) +
               QStringLiteral(" h");
    }

    QString updateAvailable(const QString& label) const override {
        return QStringLiteral("New version ") + label + QStringLiteral(" is available");
    }

    // The percentage is printed without limiting it, so the caller has to keep it between 0 and
    // 100. 40 gives "Downloading update… 40%".
    QString updateDownloading(int percent) const override {
        return QStringLiteral("Downloading update… ") + QString::number(percent) + QStringLiteral("%");
    }

    // Prints as many values as the list holds, in their given order, followed by the processor
    // count that puts them into proportion. The list 0.5, 1.25, 2 with 4 processors gives "0.50
    // 1.25 2.00 · 4 CPU". An empty list leaves just the separator and the processor count.
    QString serverLoad(const QList<double>& load, int cpus) const override {
        QStringList values;
        // Two fixed decimals keep the width steady as the figures change, so 2 is shown as 2.00.
        // QString::number() always writes a decimal point whatever the system locale, so the space
        // used for joining stays the one separator between values.
        for (double value : load) values << QString::number(value, 'f', 2);
        return values.join(u' ') + QStringLiteral(" · ") + QString::number(cpus) + QStringLiteral(" CPU");
    }

    // Both figures get one decimal and no scaling, so they must already be in the same large unit
    // and not in bytes: 3.14 of 16 gives "3.1 GB / 16.0 GB". A total of 0 does no harm because
    // nothing is divided.
    QString serverUsage(double usedGiB, double totalGiB) const override {
        return QString::number(usedGiB, 'f', 1) + QStringLiteral(" GB / ") +
               QString::number(totalGiB, 'f', 1) + QStringLiteral(" GB");
    }

    // The body for closeAllTabsTitle, worded for two or more tabs. It separates what survives from
    // what does not: sessions held by the agent go on running on the server, while a plain SSH
    // shell ends with its tab.
    QString closeAllTabsText(int count) const override {
        return QString::number(count) +
               QStringLiteral(" tabs are open. Agent sessions keep running on the server; plain SSH "
                              "shells end.");
    }

    QString finishedCommand(const QString& command, const QString& duration) const override {
        return QStringLiteral("Finished: ") + command + QStringLiteral(" (") + duration + u')';
    }

    // For unreadable data that could be moved out of the way, so the app starts empty in its place
    // and can save again. The names are joined with commas: "a.json" and "b.json" appear as
    // "a.json, b.json". Pass at least one name, or nothing stands after the colon.
    QString dataSetAside(const QStringList& fileNames) const override {
        return QStringLiteral("Some saved data could not be read and was set aside: ") +
               fileNames.join(QStringLiteral(", ")) +
               QStringLiteral(". Ostrel SSH started without it.");
    }

    // The counterpart of dataSetAside() for when no copy could be made. The consequence is
    // different: the files are left alone, and so changes to that data are not saved. Choosing the
    // wrong one of the two would let a user believe that new settings are being kept when they are
    // lost at the next start.
    QString dataKeptAsIs(const QStringList& fileNames) const override {
        return QStringLiteral("Some saved data could not be read, and no copy of it could be "
                              "made: ") +
               fileNames.join(QStringLiteral(", ")) +
               QStringLiteral(". Ostrel SSH started without it and leaves these files as they "
                              "are, so changes to them are not saved.");
    }

    // The abbreviated unit needs no plural, so 1 and 30 share one wording. No conversion to
    // minutes takes place: 60 gives "60 s away", and a caller that wants "1 min away" has to use
    // lockMinutesAway().
    QString lockSecondsAway(int seconds) const override {
        return QString::number(seconds) + QStringLiteral(" s away");
    }

    QString lockMinutesAway(int minutes) const override {
        return QString::number(minutes) + QStringLiteral(" min away");
    }

    QString deleteKeyTitle(const QString& name) const override {
        return QStringLiteral("Delete key ") + name + u'?';
    }

    // Takes both parts as strings and puts the build in brackets after the version, so an empty
    // build would leave an empty pair of brackets.
    QString aboutVersion(const QString& version, const QString& build) const override {
        return version + QStringLiteral(" (") + build + u')';
    }

    QString saveFailed(const QString& reason) const override {
        return QStringLiteral("Changes could not be saved: ") + reason;
    }

    // Explains why the program refuses to start. Going on without the file would lead to a new
    // device key taking the place of the old one, which the servers know, so the decision is left
    // to the user. copy is the name of the copy that was kept, and an empty string means that none
    // could be made.
    QString secretsFileDamaged(const QString& copy) const override {
        return QStringLiteral("The file with the saved passwords and keys (secrets.json) could "
                              "not be read. ") +
               QString(copy.isEmpty() ? QStringLiteral("No copy of it could be made. ")
                                       : QStringLiteral("A copy was kept as ") + copy + QStringLiteral(". ")) +
               QStringLiteral("Ostrel SSH did not start, so that it does not replace them with "
                              "a new device key. Repair the file, or move it away to start "
                              "without them.");
    }

    // Takes no argument and is nevertheless a method, not a TextId, so a search in the switch will
    // not find it. The state it describes lasts until the next start, which is why it names
    // restarting and does not offer another try.
    QString keyringUnavailable() const override {
        return QStringLiteral(
            "The keyring is locked or was declined: saved passwords and the "
            "device key are unavailable until the next start.");
    }

    // Names both the session and the value, so that the user can find the entry in a file that may
    // hold many. The value is shown without quotation marks, so an empty one leaves a gap in the
    // sentence.
    QString importBadValue(const QString& session, const QString& value) const override {
        return QStringLiteral("PuTTY session “") + session + QStringLiteral("”: the value ") +
               value + QStringLiteral(" cannot be read");
    }

    // Same form as deleteKeyTitle() but without the word "key". The question mark is a single
    // character added with no space, so name should not end in punctuation.
    QString deleteHostTitle(const QString& name) const override {
        return QStringLiteral("Delete ") + name + u'?';
    }

    // Expects one of the storage phrases from text(), for example the one for storageTpm, which
    // gives "Private key: TPM security chip, cannot be exported". The phrase has to come from this
    // same table, or two languages would be mixed in one line.
    QString privateKeyStorage(const QString& storage) const override {
        return QStringLiteral("Private key: ") + storage;
    }
};

}  // namespace

// The one way to this table from outside. The caller gets a reference to the base class and owns
// nothing, so it must not delete the object, and may keep the reference for as long as the program
// runs normally.
const AppLocalizations& englishTexts() {
    // A static inside the function is built at the first call, and since C++11 the language
    // guarantees that this happens once even if several threads arrive together. Unlike a global
    // object, it is therefore ready even when another file's static initialiser asks for a text.
    // Later calls return the same object.
    static const AppLocalizationsEn table;
    return table;
}

}  // namespace ostrel
