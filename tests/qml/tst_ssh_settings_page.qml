import QtQuick
import QtQuick.Controls
import QtTest
import Tabulo

// The settings screen over the real home screen, with the real file (in this run's HOME)
// and the real private keyring. This file is the only one here that stores servers.
Item {
    id: root
    width: 1000
    height: 800

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: HomePage {}
    }

    SignalSpy {
        id: saves
        signalName: "saveFinished"
    }

    TestCase {
        id: test
        name: "SSHSettingsPage"
        when: windowShown

        property var page: null

        function home(name) {
            const found = findChild(stack.get(0), name)
            verify(found, "no item named " + name)
            return found
        }
        function part(name, within) {
            const found = findChild(within || page, name)
            verify(found, "no item named " + name)
            return found
        }
        function openPage() {
            tryCompare(stack, "busy", false)
            compare(stack.depth, 1)
            mouseClick(home("settingsAction"))
            tryCompare(stack, "busy", false)
            compare(stack.depth, 2)
            page = stack.currentItem
            compare(page.objectName, "sshSettingsPage")
            saves.clear()
            saves.target = ServerStore
            tryCompare(ServerStore, "loaded", true, 10000)
        }
        function closePage() {
            if (stack.depth > 1) {
                stack.pop(null, StackView.Immediate)
                tryCompare(stack, "busy", false)
            }
            page = null
        }
        function field(name) {
            return part(name + "FieldInput")
        }
        function message(name) {
            return part(name + "FieldMessage").text
        }
        function typeInto(input, text) {
            input.forceActiveFocus()
            input.selectAll()
            keyClick(Qt.Key_Backspace)
            for (const ch of text)
                keyClick(ch === " " ? Qt.Key_Space : ch)
            compare(input.text, text)
        }
        function fillForm(name, host, user, password, port) {
            typeInto(field("name"), name)
            typeInto(field("host"), host)
            typeInto(field("user"), user)
            typeInto(field("password"), password)
            typeInto(field("port"), port)
        }
        function press(name) {
            const button = part(name)
            mouseClick(button)
        }
        // Presses Create or Update and waits for the save it starts.
        function submit() {
            const before = saves.count
            press("saveButton")
            tryCompare(saves, "count", before + 1, 10000)
            // The message of a completed save (a failed one starts with "✗").
            compare(saves.signalArguments[before][1], "SSH Config Saved")
        }
        function list() {
            return part("serverList")
        }
        // A row of the list, scrolled into view as a user would before clicking it.
        function entry(row) {
            const item = list().itemAt(row)
            verify(item, "no entry " + row)
            const scroller = part("settingsScroller")
            const top = item.mapToItem(scroller.contentItem, 0, 0).y
            if (top < scroller.contentY)
                scroller.contentY = top
            else if (top + item.height > scroller.contentY + scroller.height)
                scroller.contentY = top + item.height - scroller.height
            return item
        }
        function entryTexts(row) {
            const e = entry(row)
            return [part("serverName", e).text, part("serverAddress", e).text]
        }
        function deleteAll() {
            while (ServerStore.count > 0) {
                const before = saves.count
                mouseClick(part("deleteButton", entry(0)))
                tryCompare(saves, "count", before + 1, 10000)
            }
        }

        function cleanup() {
            closePage()
        }

        function test_1_opensEmpty() {
            openPage()
            compare(part("pageTitle").text, "SSH Config")
            for (const name of ["name", "host", "user", "password"])
                compare(field(name).text, "")
            // The usual port, on this opening as on every later one.
            compare(field("port").text, "22")
            compare(field("password").echoMode, TextInput.Password)
            compare(part("saveButton").text, "Create")
            compare(part("clearButton").text, "Clear")
            compare(part("listHeading").text, "Registered Servers")
            verify(part("listHeading").font.bold)
            compare(list().count, 0)
            // The back control closes the screen without choosing anything.
            const selected = ServerStore.selectedConfigName
            mouseClick(part("backButton"))
            tryCompare(stack, "depth", 1)
            compare(ServerStore.selectedConfigName, selected)
        }

        function test_2_requiredOnPress() {
            openPage()
            typeInto(field("name"), "web")
            // Nothing is checked while typing.
            compare(message("host"), " ")
            press("saveButton")
            compare(message("name"), " ")
            compare(message("host"), "Required")
            compare(message("user"), "Required")
            compare(list().count, 0)
            wait(50)
            compare(saves.count, 0)
            // Still there after typing; gone at the next press that passes.
            typeInto(field("host"), "h")
            typeInto(field("user"), " ")
            compare(message("host"), "Required")
            submit()
            compare(message("host"), " ")
            compare(message("user"), " ")
            // A user of one blank passed the check and is stored as typed.
            compare(entryTexts(0), ["web", " @h:22"])
            deleteAll()
        }

        function test_3_port_data() {
            return [
                { tag: "empty", text: "", port: "22" },
                { tag: "letters", text: "abc", port: "22" },
                { tag: "blanks around", text: " 2222 ", port: "2222" },
                { tag: "negative", text: "-1", port: "-1" },
                { tag: "hex", text: "0x50", port: "80" },
            ]
        }
        function test_3_port(data) {
            openPage()
            fillForm("p", "host.example", "u", "", data.text)
            submit()
            compare(entryTexts(0), ["p", "u@host.example:" + data.port])
            deleteAll()
        }

        function test_4_createEditUpdateClearDelete() {
            openPage()
            fillForm("alpha", "10.0.0.1", "ann", "pw-alpha", "2201")
            submit()
            // The form is cleared as Clear does, the button reads "Create" again.
            compare(field("name").text, "")
            compare(field("password").text, "")
            compare(field("port").text, "22")
            compare(part("saveButton").text, "Create")
            fillForm("beta", "10.0.0.2", "bob", "pw-beta", "")
            submit()
            compare(list().count, 2)
            compare(entryTexts(0), ["alpha", "ann@10.0.0.1:2201"])
            compare(entryTexts(1), ["beta", "bob@10.0.0.2:22"])

            mouseClick(part("editButton", entry(0)))
            compare(part("saveButton").text, "Update")
            compare(field("name").text, "alpha")
            compare(field("host").text, "10.0.0.1")
            compare(field("user").text, "ann")
            compare(field("password").text, "pw-alpha")
            compare(field("port").text, "2201")
            // Hidden on screen.
            verify(field("password").displayText.indexOf("pw-alpha") < 0)
            verify(part("server0", entry(0)).current)
            verify(!part("server1", entry(1)).current)

            // Edit on the second while editing the first: the second is replaced.
            mouseClick(part("editButton", entry(1)))
            compare(field("name").text, "beta")
            typeInto(field("name"), "beta2")
            submit()
            compare(entryTexts(0), ["alpha", "ann@10.0.0.1:2201"])
            compare(entryTexts(1), ["beta2", "bob@10.0.0.2:22"])
            compare(part("saveButton").text, "Create")

            // Edit, then Clear.
            mouseClick(part("editButton", entry(0)))
            press("clearButton")
            for (const name of ["name", "host", "user", "password"])
                compare(field(name).text, "")
            compare(field("port").text, "22")
            compare(part("saveButton").text, "Create")

            // Delete while editing an earlier record: Update still writes the edited one.
            mouseClick(part("editButton", entry(0)))
            typeInto(field("name"), "gamma")
            submit()
            compare(entryTexts(0)[0], "gamma")
            mouseClick(part("editButton", entry(1)))
            const before = saves.count
            mouseClick(part("deleteButton", entry(0)))
            tryCompare(saves, "count", before + 1, 10000)
            compare(list().count, 1)
            compare(part("saveButton").text, "Update")
            typeInto(field("name"), "beta3")
            submit()
            compare(list().count, 1)
            compare(entryTexts(0), ["beta3", "bob@10.0.0.2:22"])
        }

        function test_5_reopenShowsSavedList() {
            openPage()
            compare(list().count, 1)
            compare(entryTexts(0), ["beta3", "bob@10.0.0.2:22"])
            compare(field("name").text, "")
            compare(part("saveButton").text, "Create")
            // The password came back from the keyring.
            mouseClick(part("editButton", entry(0)))
            compare(field("password").text, "pw-beta")
        }

        function test_6_connect() {
            openPage()
            const e = entry(0)
            compare(part("connectButton", e).tip, "Connect To This Server")
            compare(part("editButton", e).tip, "")
            compare(part("deleteButton", e).tip, "")
            // Typed but not stored: Connect hands over the stored record.
            mouseClick(part("editButton", e))
            typeInto(field("name"), "not stored")
            mouseClick(part("connectButton", e))
            tryCompare(stack, "depth", 1)
            compare(ServerStore.selectedConfigName, "beta3")
            compare(ServerStore.hasSelectedConfig, true)
            const notices = [Notices.current].concat(Notices.waiting)
            verify(notices.indexOf("SSH Server (beta3) Selected") >= 0, notices)
            // No notice of this screen ever shows a password.
            verify(notices.every(n => n.indexOf("pw-") < 0), notices)
            // Connect is choosing to run there: the window is in SSH mode.
            compare(CommandViewModel.isLocal, false)
            compare(home("serverLabel").text, "Run on beta3, through its shell")
            CommandViewModel.toggleExecuteMode()

            // The chosen server follows its record: deleting it here ends the choice, with a notice.
            openPage()
            deleteAll()
            compare(ServerStore.hasSelectedConfig, false)
            const later = [Notices.current].concat(Notices.waiting)
            verify(later.indexOf("Server beta3 deleted: no server is selected") >= 0, later)
            closePage()
            openPage()
            compare(list().count, 0)
        }

        // Checked servers run together; the choice is kept for the next opening, and it follows
        // an edit and a deletion of its records.
        function test_7_runOnSeveral() {
            openPage()
            for (const n of [1, 2, 3]) {
                fillForm("m" + n, "10.0.1." + n, "ops", "pw-m" + n, "22")
                submit()
            }
            compare(list().count, 3)
            const run = part("runOnCheckedButton")
            compare(run.visible, false)
            mouseClick(part("serverCheck", entry(0)))
            compare(run.text, "Run on 1 server")
            mouseClick(part("serverCheck", entry(2)))
            compare(run.text, "Run on 2 servers")
            // A click leaves no hidden keyboard focus on the box: a stray Space unticks nothing.
            verify(!part("serverCheck", entry(2)).activeFocus)
            keyClick(Qt.Key_Space)
            compare(part("serverCheck", entry(2)).checked, true)
            // Reached with the keyboard, the row is ringed.
            part("serverCheck", entry(2)).forceActiveFocus(Qt.TabFocusReason)
            verify(part("server2", entry(2)).keyFocus)
            compare(part("server2", entry(2)).background.border.width, 2)
            verify(!part("server0", entry(0)).keyFocus)
            mouseClick(run)
            tryCompare(stack, "depth", 1)
            compare(ServerStore.selectedConfigName, "2 servers")
            compare(ServerStore.selectedServersText, "m1, m3")
            // Choosing servers is choosing to run there, and the window says so.
            compare(CommandViewModel.isLocal, false)
            compare(home("serverLabel").text, "Run on 2 servers, through their shells")

            openPage()
            compare(part("serverCheck", entry(0)).checked, true)
            compare(part("serverCheck", entry(1)).checked, false)
            compare(part("serverCheck", entry(2)).checked, true)
            compare(part("runOnCheckedButton").text, "Run on 2 servers")
            // An edit of a chosen record: the window uses the new record.
            mouseClick(part("editButton", entry(2)))
            typeInto(field("name"), "m3-new")
            submit()
            compare(ServerStore.selectedServersText, "m1, m3-new")
            compare(part("serverCheck", entry(2)).checked, true)
            // A deletion: it leaves the choice.
            const before = saves.count
            mouseClick(part("deleteButton", entry(0)))
            tryCompare(saves, "count", before + 1, 10000)
            compare(ServerStore.selectedServersText, "m3-new")
            compare(ServerStore.selectedConfigName, "m3-new")
            deleteAll()
            compare(ServerStore.hasSelectedConfig, false)
        }
    
        function dialogPart(dialog, name) {
            const found = findChild(dialog.contentItem, name)
            verify(found, "no item named " + name + " in " + dialog.objectName)
            return found
        }
        function importRows() {
            const view = dialogPart(part("importDialog"), "importList")
            const rows = []
            for (let i = 0; i < view.count; ++i) {
                const row = view.itemAtIndex(i)
                verify(row, "no import row " + i)
                rows.push(row)
            }
            return rows
        }
        function openImport(hosts) {
            mouseClick(part("importButton"))
            const dialog = part("importDialog")
            tryCompare(dialog, "opened", true)
            tryCompare(page.importer, "loading", false, 10000)
            tryCompare(dialogPart(dialog, "importList"), "count", hosts)
            return dialog
        }

        // The concrete hosts of ~/.ssh/config (an Include followed, the pattern and the Match
        // block left out), the one already stored marked and not offered, the chosen ones added
        // once; a choice left by Cancel does not come back with the next opening.
        function test_8_importFromSshConfig() {
            compare(testSupport.writeHomeFile(".ssh/config",
                                              "Include extra.conf\n"
                                              + "Host web\n  HostName 10.0.0.5\n  User ann\n  Port 2222\n"
                                              + "Host db\n  HostName 10.0.0.6\n  User bob\n  IdentityFile ~/.ssh/id_db\n"
                                              + "Host *.internal\n  User carol\n"
                                              + "Match host web\n  User dave\n"), "")
            compare(testSupport.writeHomeFile(".ssh/extra.conf", "Host cache\n  HostName 10.0.0.8\n  User eve\n"), "")
            openPage()
            fillForm("mine", "10.0.0.5", "ann", "pw-mine", "2222")
            submit()

            let dialog = openImport(3)
            let rows = importRows()
            compare(rows.map(r => r.text), ["cache — eve@10.0.0.8:22 · agent",
                                            "web — ann@10.0.0.5:2222 · agent (already added)",
                                            "db — bob@10.0.0.6:22 · " + testSupport.home() + "/.ssh/id_db"])
            compare(rows.map(r => r.enabled), [true, false, true])
            const notes = findChild(dialog.contentItem, "importNote")
            verify(notes && notes.text.indexOf("Match") >= 0, notes ? notes.text : "no note")
            const add = dialogPart(dialog, "addImportedButton")
            compare(add.enabled, false)

            // The stored host cannot be picked.
            mouseClick(rows[1])
            compare(rows[1].checked, false)
            compare(add.enabled, false)
            // A pick left behind by Cancel is gone at the next opening.
            mouseClick(rows[0])
            compare(add.enabled, true)
            mouseClick(dialog.standardButton(Dialog.Cancel))
            tryCompare(dialog, "visible", false)
            compare(list().count, 1)
            dialog = openImport(3)
            rows = importRows()
            compare(rows.map(r => r.checked), [false, false, false])
            compare(dialogPart(dialog, "addImportedButton").enabled, false)

            // Picked, unpicked and picked again: added once, with the key file or the agent.
            mouseClick(rows[2])
            mouseClick(rows[2])
            mouseClick(rows[2])
            mouseClick(rows[0])
            const before = saves.count
            mouseClick(dialogPart(dialog, "addImportedButton"))
            tryCompare(dialog, "visible", false)
            tryCompare(saves, "count", before + 1, 10000)
            compare(list().count, 3)
            compare(entryTexts(1), ["db", "bob@10.0.0.6:22"])
            compare(entryTexts(2), ["cache", "eve@10.0.0.8:22"])
            verify(part("serverHostKey", entry(1)).text.startsWith("Key file"), part("serverHostKey", entry(1)).text)
            verify(part("serverHostKey", entry(2)).text.startsWith("SSH agent"), part("serverHostKey", entry(2)).text)

            // All three are stored now: nothing is offered.
            dialog = openImport(3)
            compare(importRows().map(r => r.enabled), [false, false, false])
            mouseClick(dialog.standardButton(Dialog.Cancel))
            tryCompare(dialog, "visible", false)
            deleteAll()
        }

        function openForget(row) {
            mouseClick(part("forgetKeyButton", entry(row)))
            const dialog = part("forgetDialog")
            tryCompare(dialog, "opened", true)
            // Ready once the server has shown its key.
            tryCompare(dialogPart(dialog, "confirmForgetButton"), "enabled", true, 20000)
            return dialog
        }

        // A server whose key changed: the dialog shows the known and the presented fingerprint
        // (as ssh-keygen prints them); Cancel changes nothing, the confirmation records the
        // presented key in place of that server's old one and touches no other server's.
        function test_9_forgetHostKey() {
            const reason = testSupport.sshdUnavailableReason()
            if (reason !== "") {
                if (testSupport.sshdRequired())
                    fail("CI must run the SSH tests, but " + reason)
                skip("Skipping the SSH tests: " + reason)
            }
            compare(testSupport.startSshd(), "")
            const port = testSupport.sshdPort()
            const known = testSupport.newHostKey()
            const other = testSupport.newHostKey()
            const knownPrint = testSupport.fingerprint(known)
            const presentedPrint = testSupport.fingerprint(testSupport.sshdHostKey())
            verify(knownPrint.startsWith("SHA256:") && presentedPrint.startsWith("SHA256:"), knownPrint + " " + presentedPrint)
            verify(knownPrint !== presentedPrint)
            const otherLine = "[127.0.0.1]:" + (port + 1) + " " + other + "\n"
            const seeded = "[127.0.0.1]:" + port + " " + known + "\n" + otherLine
            compare(testSupport.writeHomeFile(".tabulo_history/known_hosts", seeded), "")

            openPage()
            fillForm("changed", "127.0.0.1", "tabulo-ssh-test", "pw-changed", String(port))
            submit()
            tryVerify(() => part("serverHostKey", entry(0)).text.indexOf(knownPrint) >= 0, 10000,
                      part("serverHostKey", entry(0)).text)

            let dialog = openForget(0)
            const knownText = dialogPart(dialog, "forgetKnownLabel").text
            const presentedText = dialogPart(dialog, "forgetPresentedLabel").text
            verify(knownText.indexOf(knownPrint) >= 0, knownText)
            verify(knownText.indexOf(presentedPrint) < 0, knownText)
            verify(presentedText.indexOf(presentedPrint) >= 0, presentedText)
            mouseClick(dialog.standardButton(Dialog.Cancel))
            tryCompare(dialog, "visible", false)
            // Anything started now would have reached the file before the key list is read again.
            closePage()
            openPage()
            tryVerify(() => part("serverHostKey", entry(0)).text.indexOf(knownPrint) >= 0, 10000)
            compare(testSupport.readHomeFile(".tabulo_history/known_hosts"), seeded)

            // Confirming records the key that was shown, and only that key: a third key at the
            // next connection is refused again instead of being trusted unseen.
            dialog = openForget(0)
            mouseClick(dialogPart(dialog, "confirmForgetButton"))
            tryCompare(dialog, "visible", false)
            tryVerify(() => part("serverHostKey", entry(0)).text.indexOf(presentedPrint) >= 0, 10000,
                      part("serverHostKey", entry(0)).text)
            const accepted = otherLine + "[127.0.0.1]:" + port + " " + testSupport.sshdHostKey() + "\n"
            compare(testSupport.readHomeFile(".tabulo_history/known_hosts"), accepted)
            const notices = [Notices.current].concat(Notices.waiting)
            verify(notices.some(n => n.startsWith("Host key for 127.0.0.1:" + port + " is now the one shown: ")
                                && n.indexOf(presentedPrint) >= 0), notices)
            deleteAll()

            // A server that cannot be asked for its key: nothing can be confirmed unseen.
            fillForm("gone", "127.0.0.1", "tabulo-ssh-test", "pw-gone", String(port + 1))
            submit()
            tryVerify(() => part("forgetKeyButton", entry(0)).visible, 10000)
            mouseClick(part("forgetKeyButton", entry(0)))
            dialog = part("forgetDialog")
            tryVerify(() => dialogPart(dialog, "forgetPresentedLabel").text.indexOf("✗ SSH Error: ") >= 0, 20000,
                      dialogPart(dialog, "forgetPresentedLabel").text)
            compare(dialogPart(dialog, "confirmForgetButton").enabled, false)
            mouseClick(dialog.standardButton(Dialog.Cancel))
            tryCompare(dialog, "visible", false)
            compare(testSupport.readHomeFile(".tabulo_history/known_hosts"), accepted)
            deleteAll()
        }
    }
}
