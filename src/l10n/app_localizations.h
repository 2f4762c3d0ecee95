#pragma once

// Every text the user sees, in English and Polish. One accessor per text; texts with
// parameters are functions. Add a text by listing it in OSTREL_TEXTS (or as a virtual
// function) and giving it in both tables: a missing case does not compile, and a test
// checks that no text is empty.

#include <QString>
#include <QStringList>

namespace ostrel {

enum class PluralCategory { zero, one, two, few, many, other };

// CLDR plural category of a whole number in "en" or "pl" (anything else counts as "en").
PluralCategory pluralCategory(const QString& language, long long count);

// clang-format off
#define OSTREL_TEXTS(X)            \
    X(appTitle)                    \
    X(noServersYet)                \
    X(noServersText)               \
    X(dismiss)                     \
    X(connectWithPhone)           \
    X(connectWithPhoneSubtitle)   \
    X(sendServersTitle)           \
    X(sendServersSubtitle)        \
    X(scanEntry)                  \
    X(scanEntrySubtitle)          \
    X(linkShowInstructions)       \
    X(linkNoCamera)               \
    X(linkWaiting)                \
    X(linkPasswordsNote)          \
    X(linkNewCode)                \
    X(scanTitle)                  \
    X(scanAgentHint)              \
    X(scanDesktopText)            \
    X(scanOpenImage)              \
    X(scanFromClipboard)          \
    X(scanChooseImage)            \
    X(scanNoClipboardImage)       \
    X(scanUnreadableImage)        \
    X(scanNoCode)                 \
    X(scanNotOstrel)              \
    X(linkCodeLabel)              \
    X(nextAction)                 \
    X(linkCodeInvalid)            \
    X(linkFromOutside)            \
    X(sendToDeviceText)           \
    X(noPinnedHostKey)            \
    X(noAgentKeyNote)             \
    X(addDeviceAction)            \
    X(linkDoneAction)             \
    X(browserAccessTitle)        \
    X(browserAccessText)         \
    X(browserAccessFor)          \
    X(browserViewOnly)           \
    X(browserViewOnlyText)       \
    X(browserThroughRelay)       \
    X(browserThroughRelayText)   \
    X(browserThroughPhone)       \
    X(browserThroughPhoneText)   \
    X(browserNoServer)           \
    X(browserLetIn)              \
    X(browserStartBridge)        \
    X(bridgeTitle)               \
    X(bridgeEnded)               \
    X(bridgeConnecting)          \
    X(bridgeReady)               \
    X(bridgeNote)                \
    X(bridgeDisconnect)          \
    X(startFailedTitle)            \
    X(unknownError)                \
    X(errTlsFailed)                \
    X(installNothingAccepted)      \
    X(installNoPinnedKey)          \
    X(remoteOutputUnusable)        \
    X(storageSecureEnclave)        \
    X(storageStrongBox)            \
    X(storageTee)                  \
    X(storageTpm)                  \
    X(storageSoftware)             \
    X(lockPinLength)               \
    X(lockPasswordLength)          \
    X(lockPinLabel)                \
    X(lockPasswordLabel)           \
    X(lockUnlock)                  \
    X(lockForgotPin)               \
    X(lockResetTitle)              \
    X(lockResetText)               \
    X(lockResetAction)             \
    X(lockWrongEntry)              \
    X(setPinTitle)                 \
    X(setPinChoicePin)             \
    X(setPinRepeat)                \
    X(setPinEntriesDiffer)         \
    X(verifyPinTitle)              \
    X(appLockMenu)                 \
    X(appLockTitle)                \
    X(appLockSubtitle)             \
    X(appLockChange)               \
    X(appLockTurnOff)              \
    X(keyPassphraseRequired)       \
    X(keyWrongPassphrase)          \
    X(errPairingNotOstrel)         \
    X(errPairingUnsupportedVersion)\
    X(errPairingDamaged)           \
    X(errPairingExpired)           \
    X(errPairingAlreadyUsed)       \
    X(errPairingKeyNotStored)      \
    X(errPairingUnexpected)        \
    X(errTrustDeclined)            \
    X(errAuthRefused)              \
    X(errHandshake)                \
    X(errUnreachable)              \
    X(errTimeout)                  \
    X(errNoAddress)                \
    X(linkErrExpired)              \
    X(linkErrGone)                 \
    X(linkErrBadPayload)           \
    X(themeDefault)                \
    X(themeLight)                  \
    X(errAuthTimedOut)             \
    X(trustTitle)                  \
    X(trustAction)                 \
    X(cancel)                      \
    X(passwordTitle)               \
    X(pastePairingCode)            \
    X(pastePairingCodeText)        \
    X(pairAction)                  \
    X(pairingProgress)             \
    X(pairingKeyMismatch)          \
    X(passwordRejectedTitle)       \
    X(connectAction)               \
    X(back)                       \
    X(ok)                         \
    X(save)                       \
    X(deleteAction)               \
    X(edit)                       \
    X(addServer)                  \
    X(agentHelpLink)              \
    X(addManually)                \
    X(addManuallySubtitle)        \
    X(persistentSessions)         \
    X(tmuxLine)                   \
    X(deleteAgentHostText)        \
    X(deviceKeyTitle)             \
    X(deviceKeyText)              \
    X(diagConsentTitle)           \
    X(diagConsentText)            \
    X(diagDontSend)               \
    X(diagTurnOn)                 \
    X(editServer)                 \
    X(newServer)                  \
    X(fieldName)                  \
    X(fieldAddresses)             \
    X(enterAddress)               \
    X(settingsTitle)              \
    X(settingsAppearance)         \
    X(settingsLanguage)           \
    X(choiceAuto)                 \
    X(languageEnglish)            \
    X(languagePolish)             \
    X(settingsTheme)              \
    X(themeModeLight)             \
    X(themeModeDark)              \
    X(settingsAccent)             \
    X(settingsTerminal)           \
    X(settingsFontSize)           \
    X(settingsColorScheme)        \
    X(settingsCursor)             \
    X(keepAwakeTitle)             \
    X(keepAwakeSubtitle)          \
    X(altScrollTitle)             \
    X(altScrollHint)              \
    X(altScrollMouse)             \
    X(altScrollTmux)              \
    X(altScrollArrows)            \
    X(tmuxPrefixTitle)            \
    X(tmuxPrefixSubtitle)         \
    X(keyBarSwitch)               \
    X(keyBarSwitchSubtitle)       \
    X(keyBarTileSubtitle)         \
    X(pushTitle)                  \
    X(pushSubtitle)               \
    X(notificationOpen)           \
    X(browsersTitle)              \
    X(browsersSubtitle)           \
    X(browsersExplanation)        \
    X(browsersUnreachable)        \
    X(settingsSecurity)           \
    X(lockAfterTitle)             \
    X(lockImmediately)            \
    X(importedKeysTitle)          \
    X(settingsMore)               \
    X(diagTitle)                  \
    X(aboutTile)                  \
    X(diagShippingTitle)          \
    X(diagShippingSubtitle)       \
    X(keysIntro)                  \
    X(copyPublicKey)              \
    X(deleteKeyText)              \
    X(fieldPort)                  \
    X(portRange)                  \
    X(fieldUser)                  \
    X(enterUser)                  \
    X(authPassword)               \
    X(authDeviceKey)              \
    X(authKeyFile)                \
    X(passwordKeep)               \
    X(passwordStored)             \
    X(noImportedKey)              \
    X(deviceKeyHint)              \
    X(jumpHost)                   \
    X(jumpHostHelp)               \
    X(jumpDirect)                 \
    X(agentSwitch)                \
    X(agentSwitchSubtitle)        \
    X(tmuxSwitch)                 \
    X(tmuxSwitchSubtitle)         \
    X(terminalColors)             \
    X(asInSettings)               \
    X(tunnelsSection)             \
    X(tunnelsSectionSubtitle)     \
    X(startedByHand)              \
    X(addTunnel)                  \
    X(trustedServerKey)           \
    X(importFromSshConfig)         \
    X(importFromPutty)             \
    X(importFromPuttySubtitle)     \
    X(puttyFileTitle)              \
    X(noFileDialog)                \
    X(noServersFound)              \
    X(importServersTitle)          \
    X(importAction)                \
    X(importKeysNote)              \
    X(alreadySaved)                \
    X(importKeyTitle)              \
    X(importKeyText)               \
    X(chooseFile)                  \
    X(forget)                     \
    X(discardTitle)               \
    X(keepEditing)                \
    X(discard)                    \
    X(editTunnel)                 \
    X(tunnelLocal)                \
    X(tunnelRemote)               \
    X(tunnelSocks)                \
    X(tunnelLocalHelp)            \
    X(tunnelRemoteHelp)           \
    X(tunnelSocksHelp)            \
    X(portOnServer)               \
    X(portOnDevice)               \
    X(targetHost)                 \
    X(targetPort)                 \
    X(startWithSession)           \
    X(listenAll)                  \
    X(listenAllWarning)           \
    X(listenPortRange)            \
    X(agentHelpTitle)             \
    X(agentHelpIntro)             \
    X(agentStep1)                 \
    X(agentStep1Text)             \
    X(agentStep1Note)             \
    X(agentPackagesHeading)       \
    X(agentPkgDebian)             \
    X(agentPkgDebianNote)         \
    X(agentPkgFedora)             \
    X(agentPkgRpmNote)            \
    X(agentPkgSuse)               \
    X(agentPkgOther)              \
    X(agentPkgOtherNote)          \
    X(agentPkgManual)             \
    X(agentPkgManualNote)         \
    X(agentStep2)                 \
    X(agentStep2Text)             \
    X(agentRootWarning)           \
    X(agentStep2Note)             \
    X(agentStep3)                 \
    X(agentStep3Text)             \
    X(agentTroubleHeading)        \
    X(troubleAddress)             \
    X(troubleAddressText)         \
    X(troubleNat)                 \
    X(troubleNatText)             \
    X(troublePort)                \
    X(troublePortText)            \
    X(troubleFirewall)            \
    X(troubleFirewallText)        \
    X(troubleRejected)            \
    X(updateIdle)                 \
    X(updateChecking)             \
    X(updateUpToDate)             \
    X(updateInstalling)           \
    X(updateOpened)               \
    X(updateErrorSignature)       \
    X(updateErrorChecksum)        \
    X(updateErrorInstall)         \
    X(updateErrorNetwork)         \
    X(updateLater)                \
    X(updateDownloadInstall)      \
    X(updateCheckTitle)           \
    X(updateStoreManaged)         \
    X(updateTestBuild)            \
    X(updateAutoInstallTitle)     \
    X(updateAutoInstallText)      \
    X(updateCheckNow)             \
    X(troubleRejectedText)        \
    X(troubleNoSsh)               \
    X(troubleNoSshText)           \
    X(agentManagingHeading)       \
    X(manageDevices)              \
    X(manageDevicesText)          \
    X(manageRevoke)               \
    X(manageRevokeText)           \
    X(manageSessions)             \
    X(manageSessionsText)         \
    X(manageSameSession)          \
    X(manageSameSessionText)      \
    X(manageShare)                \
    X(manageShareText)            \
    X(manageHandover)             \
    X(manageHandoverText)         \
    X(manageHooks)                \
    X(manageHooksText)            \
    X(manageStatus)               \
    X(manageStatusText)           \
    X(noticeSessionGone)           \
    X(noticeReconnected)           \
    X(noticeNewShell)              \
    X(noticeUnshared)              \
    X(noticeHistoryOff)            \
    X(noticeNotInstalled)          \
    X(sessionsRefresh)             \
    X(noOpenSessions)              \
    X(unnamedSession)              \
    X(sessionViewOnly)             \
    X(sessionInterrupted)          \
    X(anotherDevice)               \
    X(shareMenu)                   \
    X(handOverMenu)                \
    X(stopSharing)                 \
    X(endSession)                  \
    X(endSessionText)              \
    X(shareTitle)                  \
    X(shareText)                   \
    X(viewOnlySwitch)              \
    X(shareConfirm)                \
    X(handOverTitle)               \
    X(handOverText)                \
    X(handOverConfirm)             \
    X(serverUserLabel)             \
    X(serverUserHint)              \
    X(sessionNameLabel)            \
    X(sessionNameHint)             \
    X(sessionNameError)            \
    X(runAtStartLabel)             \
    X(runAtStartHint)              \
    X(saveAsTemplate)              \
    X(shareWithLabel)              \
    X(userNameError)               \
    X(startAction)                 \
    X(agentTooOld)                 \
    X(errNoSessionList)            \
    X(errNoAnswer)                 \
    X(bannerConnecting)            \
    X(bannerReconnecting)          \
    X(bannerNow)                   \
    X(bannerNowTooltip)            \
    X(keyBarTitle)                 \
    X(keyBarDefaults)              \
    X(keyBarTwoRows)               \
    X(keyBarHint)                  \
    X(keyBarAddKey)                \
    X(sessionEnded)                \
    X(passwordRefusedLine)         \
    X(deviceRevokedLine)           \
    X(closeAction)                 \
    X(addSnippet)                 \
    X(snippetsHint)               \
    X(editSnippet)                \
    X(fieldCommand)               \
    X(moveUp)                     \
    X(moveDown)                   \
    X(snippetsEmpty)              \
    X(serverInfoLoad)             \
    X(serverInfoMemory)           \
    X(serverInfoDisk)             \
    X(connectAgain)                \
    X(newSessionAction)            \
    X(copyAction)                  \
    X(copied)                      \
    X(pasteAction)                 \
    X(serversTooltip)              \
    X(newTab)                      \
    X(closeTab)                    \
    X(closeAllTabsTitle)           \
    X(tunnelsSheetTitle)           \
    X(tunnelsEmpty)                \
    X(tunnelStopped)               \
    X(tunnelStarting)              \
    X(tunnelActive)                \
    X(tunnelPortBusy)              \
    X(tunnelReconnecting)          \
    X(tunnelsActiveOne)            \
    X(moreActions)                 \
    X(snippetsAction)              \
    X(menuSessions)                \
    X(menuServerInfo)              \
    X(menuFiles)                   \
    X(menuTunnels)                 \
    X(menuKeyBar)                  \
    X(transferWaiting)             \
    X(fmThisComputer)             \
    X(fmUploadToServer)           \
    X(fmDownloadToComputer)       \
    X(fmNewFolder)                \
    X(fmRefresh)                  \
    X(fmUp)                       \
    X(fmHomeFolder)               \
    X(fmEmptyFolder)              \
    X(fmOpen)                     \
    X(fmRename)                   \
    X(fmPermissions)              \
    X(fmName)                     \
    X(fmDeleteText)               \
    X(fmRead)                     \
    X(fmWrite)                    \
    X(fmExecute)                  \
    X(fmOwner)                    \
    X(fmGroup)                    \
    X(fmOthers)                   \
    X(fmCancelTransfer)           \
    X(fmSkipAll)                  \
    X(fmSkip)                     \
    X(fmOverwriteAll)             \
    X(fmOverwrite)                \
    X(fmTransfers)                \
    X(fmClearFinished)            \
    X(fmQueueHint)                \
    X(fmRetry)                    \
    X(fmRemoveFromList)           \
    X(transferDone)                \
    X(transferCancelled)           \
    X(transferSkipped)
// clang-format on

enum class TextId {
#define OSTREL_TEXT_ID(name) name,
    OSTREL_TEXTS(OSTREL_TEXT_ID)
#undef OSTREL_TEXT_ID
};

inline constexpr int kTextCount = 0
#define OSTREL_TEXT_COUNT(name) +1
    OSTREL_TEXTS(OSTREL_TEXT_COUNT)
#undef OSTREL_TEXT_COUNT
    ;

class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // "en" or "pl".
    virtual QString localeName() const = 0;
    virtual QString text(TextId id) const = 0;

#define OSTREL_TEXT_ACCESSOR(name) \
    QString name() const {         \
        return text(TextId::name); \
    }
    OSTREL_TEXTS(OSTREL_TEXT_ACCESSOR)
#undef OSTREL_TEXT_ACCESSOR

    virtual QString webGranted(const QString& name, int count) const = 0;
    // The key bar editor's remove button of the key shown as `label`.
    virtual QString keyBarRemove(const QString& label) const = 0;
    virtual QString linkDone(const QString& name, int count) const = 0;
    // Installing a device key: "Key not added: " + the reason; a host behind a jump host that
    // did not take the key.
    virtual QString installKeyNotAdded(const QString& error) const = 0;
    virtual QString installJumpFailed(const QString& jumpHost) const = 0;
    // A relay grant's server that could not vouch for the browser; `relayHost` is the host
    // name of the relay address.
    virtual QString webCannotVouch(const QString& relayHost) const = 0;
    virtual QString linkReceived(int count, const QString& name) const = 0;
    virtual QString sftpDeleteMany(int count) const = 0;
    virtual QString errPairingRejected(const QString& message) const = 0;
    // The agent sessions sheet and its dialogs.
    virtual QString sessionsOn(const QString& host) const = 0;
    virtual QString endSessionTitle(const QString& name) const = 0;
    virtual QString createDirAndStart(const QString& name) const = 0;
    virtual QString handsOverToYou(const QString& owner) const = 0;
    virtual QString pairedWith(const QString& name) const = 0;
    // The empty Browsers list: where the browser client is found.
    virtual QString browsersEmpty(const QString& address) const = 0;
    // A grant's end as a time of day.
    virtual QString browserUntil(const QString& time) const = 0;
    virtual QString browserServerCount(int count) const = 0;
    virtual QString linkValidFor(const QString& remaining) const = 0;
    virtual QString browserAccessHeader(const QString& name) const = 0;
    virtual QString browserHours(int hours) const = 0;
    virtual QString bridgeConnections(int count) const = 0;
    virtual QString sendToDeviceHeader(const QString& name) const = 0;
    virtual QString pairingFailed(const QString& reason) const = 0;
    virtual QString pairLinkConfirm(const QString& name, const QString& user,
                                    const QString& addresses, int port) const = 0;
    virtual QString sessionFrom(const QString& owner) const = 0;
    virtual QString sharedWith(const QString& users) const = 0;
    virtual QString openOnDevice(const QString& label) const = 0;
    virtual QString openOnDevices(int count, const QString& labels) const = 0;
    virtual QString deleteTemplateTitle(const QString& name) const = 0;
    // "Relay not reachable: " and the detail (a status, a socket message, "timeout").
    virtual QString linkErrRelay(const QString& detail) const = 0;
    virtual QString errHostKeyMismatch(const QString& expected, const QString& presented) const = 0;
    // A tunnel's state "Error: " and the reason (empty when there is none).
    virtual QString tunnelError(const QString& message) const = 0;
    // More than one forward active: the count and " port forwards active".
    virtual QString tunnelsActiveMany(int count) const = 0;
    virtual QString keyUnsupported(const QString& detail) const = 0;
    // Notice on the home page when damaged data files were copied aside at start.
    virtual QString dataSetAside(const QStringList& fileNames) const = 0;
    // Notice on the home page when damaged data files could not be copied aside.
    virtual QString dataKeptAsIs(const QStringList& fileNames) const = 0;
    // "Lock after": a grace time under a minute, e.g. "30 s away".
    virtual QString lockSecondsAway(int seconds) const = 0;
    // "Lock after": a grace time in whole minutes, e.g. "5 min away".
    virtual QString lockMinutesAway(int minutes) const = 0;
    // The question before an imported key is deleted.
    virtual QString deleteKeyTitle(const QString& name) const = 0;
    // The version line of the about dialog.
    virtual QString aboutVersion(const QString& version, const QString& build) const = 0;
    // A data file could not be written; `reason` is the system's message.
    virtual QString saveFailed(const QString& reason) const = 0;
    // Start-up error for a secrets.json that cannot be read; `copy` is the name of the copy
    // set aside, empty when none could be made.
    virtual QString secretsFileDamaged(const QString& copy) const = 0;
    // Notice on the home page, and error text, when the keyring stayed locked at start or
    // the user declined it.
    virtual QString keyringUnavailable() const = 0;
    virtual QString trustBody(const QString& label, const QString& keyType,
                              const QString& fingerprint) const = 0;
    virtual QString passwordPrompt(const QString& user, const QString& hostName) const = 0;
    virtual QString passwordRejected(const QString& user) const = 0;
    // Server and key import: a missing file (path + " not found"), the count of new
    // servers ("No new servers", "1 server imported", count + " servers imported"), the
    // preview's import button ("Import (" + count + ")"), a server's jump line ("via " +
    // jump), the passphrase dialog's title, a key that cannot be read, a key imported.
    virtual QString importFileNotFound(const QString& path) const = 0;
    virtual QString serversImported(int count) const = 0;
    virtual QString importCount(int count) const = 0;
    virtual QString importVia(const QString& jump) const = 0;
    virtual QString passphraseFor(const QString& fileName) const = 0;
    virtual QString cannotReadKey(const QString& error) const = 0;
    virtual QString keyImported(const QString& name) const = 0;
    // "Too many attempts — try again in " + the wait left.
    virtual QString lockTooManyAttempts(const QString& wait) const = 0;
    // A PuTTY session value of the wrong kind or out of range.
    virtual QString importBadValue(const QString& session, const QString& value) const = 0;
    // "Delete " + name + "?"
    virtual QString deleteHostTitle(const QString& name) const = 0;
    // "Private key: " + where the device key is kept.
    virtual QString privateKeyStorage(const QString& storage) const = 0;
    virtual QString sessionEndedCode(int code) const = 0;
    // "up 1 d 1 h": a server's uptime in whole days and hours.
    virtual QString serverUptime(long long days, int hours) const = 0;
    // "New version " + label + " is available"
    virtual QString updateAvailable(const QString& label) const = 0;
    // "Downloading update… " + whole percent + "%"
    virtual QString updateDownloading(int percent) const = 0;
    // The load averages with two decimals, " · ", the processor count and " CPU".
    virtual QString serverLoad(const QList<double>& load, int cpus) const = 0;
    // "1.5 GB / 7.7 GB": used and total, in GiB with one decimal.
    virtual QString serverUsage(double usedGiB, double totalGiB) const = 0;
    virtual QString closeAllTabsText(int count) const = 0;
    // Transfer queue: "3/12 files", "Failed: " + the error's text, and the count of FIFOs,
    // devices and sockets left out of a copied folder.
    virtual QString transferFiles(int done, int total) const = 0;
    virtual QString transferFailed(const QString& error) const = 0;
    virtual QString transferSpecialSkipped(int count) const = 0;
    // Errors a transfer raises itself; the argument is a path (a name for the unsafe one).
    virtual QString errSourceNotFound(const QString& path) const = 0;
    virtual QString errUnsafeFileName(const QString& name) const = 0;
    virtual QString errNotAFolder(const QString& path) const = 0;
    virtual QString errIsAFolder(const QString& path) const = 0;
    virtual QString errSameFile(const QString& path) const = 0;
    virtual QString errNotRegularFile(const QString& path) const = 0;
    virtual QString errTooManyEntries(const QString& path) const = 0;
    // File manager: "File error: " + text; the screen's title; the delete, permissions and
    // conflict dialogs; a folder sent into itself.
    virtual QString fmFileError(const QString& error) const = 0;
    virtual QString fmScreenTitle(const QString& server) const = 0;
    virtual QString fmDeleteOneTitle(const QString& name) const = 0;
    virtual QString fmPermissionsTitle(const QString& name) const = 0;
    virtual QString fmConflictTitle(const QString& name) const = 0;
    virtual QString fmConflictText(const QString& path, const QString& size) const = 0;
    virtual QString fmIntoItself(const QString& name) const = 0;
    virtual QString finishedCommand(const QString& command, const QString& duration) const = 0;
};

const AppLocalizations& englishTexts();
const AppLocalizations& polishTexts();

// The supported locales, in order.
QStringList supportedLocales();

// Maps legacy ISO 639 codes to their current form ("iw" → "he", "pol" → "pl"), lower case.
QString canonicalLanguageCode(const QString& code);
// True when the language code of `locale` ("pl", "pl_PL", "pl-PL") is supported.
bool isSupportedLocale(const QString& locale);
// The table of a supported locale; nullptr for any other.
const AppLocalizations* lookupAppLocalizations(const QString& locale);

// The language in effect: the "language" setting ("en", "pl"), or for "system" the first
// supported language among the system's preferred ones, else the first supported ("en").
QString resolveLanguage(const QString& languageSetting, const QStringList& systemLanguages);

// The table in effect for every screen; English until the top view sets the language.
const AppLocalizations& texts();
void setCurrentTexts(const AppLocalizations& table);

}  // namespace ostrel
