<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Configuration</name>
    <message>
        <location filename="../../src/configuration.cpp" line="156"/>
        <source>Invalid version nr (%1)</source>
        <translation>Ungültige Versionsnummer (%1)</translation>
    </message>
    <message>
        <location filename="../../src/configuration.cpp" line="235"/>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <location filename="../../src/configuration.cpp" line="236"/>
        <source>Failed to query latest client
version from update server.</source>
        <translation>Die aktuelle Client-Version konnte
nicht vom Update-Server abgefragt werden.</translation>
    </message>
    <message>
        <location filename="../../src/configuration.cpp" line="245"/>
        <source>Update server returned no version</source>
        <translation>Der Update-Server hat keine Version geliefert</translation>
    </message>
    <message>
        <location filename="../../src/configuration.cpp" line="248"/>
        <source>Update server returned invalid version nr (%1)</source>
        <translation>Der Update-Server hat eine ungültige Versionsnummer geliefert (%1)</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Voxtrel 3 Client Update</source>
        <translation>Voxtrel 3 Client-Aktualisierung</translation>
    </message>
    <message>
        <source>© Voxtrel. All rights reserved. &lt;a href=&quot;%1&quot;&gt;voxtrel.example&lt;/a&gt;</source>
        <translation>© Voxtrel. Alle Rechte vorbehalten. &lt;a href=&quot;%1&quot;&gt;voxtrel.example&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Update to Voxtrel %1</source>
        <translation>Aktualisierung auf Voxtrel %1</translation>
    </message>
    <message>
        <source>Stable</source>
        <translation>Stabil</translation>
    </message>
    <message>
        <source>Beta</source>
        <translation>Beta</translation>
    </message>
    <message>
        <source>Alpha</source>
        <translation>Alpha</translation>
    </message>
    <message>
        <source>You are currently on &lt;strong&gt;%1 channel&lt;/strong&gt;.</source>
        <translation>Sie sind derzeit auf dem &lt;strong&gt;Kanal %1&lt;/strong&gt;.</translation>
    </message>
    <message>
        <source>Step two: Updating Voxtrel client</source>
        <translation>Schritt zwei: Der Voxtrel-Client wird aktualisiert</translation>
    </message>
    <message>
        <source>Step one: Updating updater</source>
        <translation>Schritt eins: Das Aktualisierungsprogramm wird aktualisiert</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Frage</translation>
    </message>
    <message>
        <source>&lt;p&gt;Update in progress.&lt;/p&gt;&lt;p&gt;Are you sure you want to abort?&lt;/p&gt;</source>
        <translation>&lt;p&gt;Die Aktualisierung läuft.&lt;/p&gt;&lt;p&gt;Möchten Sie sie wirklich abbrechen?&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisierung</translation>
    </message>
    <message>
        <source>Update cancelled</source>
        <translation>Aktualisierung abgebrochen</translation>
    </message>
    <message>
        <source>Update cancelled. Push &quot;Details&quot; to check reasons.</source>
        <translation>Aktualisierung abgebrochen. Die Gründe zeigt „Details“.</translation>
    </message>
    <message>
        <source>Confirm reboot</source>
        <translation>Neustart bestätigen</translation>
    </message>
    <message>
        <source>&lt;p&gt;A computer restart is required to proceed with the client update. If you do not reboot now, the Voxtrel update will be cancelled.&lt;/p&gt;&lt;p&gt;Do you want to reboot now?&lt;/p&gt;</source>
        <translation>&lt;p&gt;Um die Aktualisierung des Clients fortzusetzen, muss der Computer neu gestartet werden. Wenn Sie jetzt nicht neu starten, wird die Voxtrel-Aktualisierung abgebrochen.&lt;/p&gt;&lt;p&gt;Möchten Sie jetzt neu starten?&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Failed to store force update notice</source>
        <translation>Der Hinweis auf die erzwungene Aktualisierung konnte nicht gespeichert werden</translation>
    </message>
</context>
<context>
    <name>UpdateEngine</name>
    <message>
        <source>&apos;%1&apos; is an invalid proxy specification</source>
        <translation>„%1“ ist eine ungültige Proxy-Angabe</translation>
    </message>
    <message>
        <source>Previous update session for v. %1 found</source>
        <translation>Frühere Aktualisierungssitzung für v. %1 gefunden</translation>
    </message>
    <message>
        <source>Failed to write update.ini. The updater does not seem to have the required write permissions.</source>
        <translation>update.ini konnte nicht geschrieben werden. Dem Aktualisierungsprogramm fehlen offenbar die nötigen Schreibrechte.</translation>
    </message>
    <message>
        <source>Cleanup previous session (v. %1, %2) files...</source>
        <translation>Dateien der früheren Sitzung (v. %1, %2) werden entfernt...</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Failed to remove directory</source>
        <translation>Der Ordner konnte nicht entfernt werden</translation>
    </message>
    <message>
        <source>Update successfully finished</source>
        <translation>Aktualisierung erfolgreich abgeschlossen</translation>
    </message>
    <message>
        <source>User aborted update</source>
        <translation>Aktualisierung vom Benutzer abgebrochen</translation>
    </message>
    <message>
        <source>Removed temporary update.ini</source>
        <translation>Temporäre update.ini entfernt</translation>
    </message>
    <message>
        <source>Remove temporary files...</source>
        <translation>Temporäre Dateien werden entfernt...</translation>
    </message>
    <message>
        <source>Temporary files removed.</source>
        <translation>Temporäre Dateien entfernt.</translation>
    </message>
</context>
<context>
    <name>MainTaskSpecification</name>
    <message>
        <source>Starting update process for updater</source>
        <translation>Aktualisierung des Aktualisierungsprogramms beginnt</translation>
    </message>
    <message>
        <source>Starting update process for client</source>
        <translation>Aktualisierung des Clients beginnt</translation>
    </message>
</context>
<context>
    <name>DownloadTaskSpecification</name>
    <message>
        <source>Resuming %1 after %2 bytes</source>
        <translation>Setze %1 nach %2 Bytes fort</translation>
    </message>
    <message>
        <source>The transfer of %1 broke off after %2 of %3 bytes</source>
        <translation>Die Übertragung von %1 brach nach %2 von %3 Bytes ab</translation>
    </message>
</context>
<context>
    <name>PatchedFileTaskSpecification</name>
    <message>
        <source>The patch %1 cannot be used: %2. The whole file is installed instead.</source>
        <translation>Der Patch %1 ist nicht verwendbar: %2. Stattdessen wird die ganze Datei installiert.</translation>
    </message>
    <message>
        <source>its download does not match its SHA-512</source>
        <translation>sein Download stimmt nicht mit seinem SHA-512 überein</translation>
    </message>
    <message>
        <source>the patch engine refused it</source>
        <translation>die Patch-Engine hat ihn abgelehnt</translation>
    </message>
    <message>
        <source>its result does not match its SHA-512</source>
        <translation>sein Ergebnis stimmt nicht mit seinem SHA-512 überein</translation>
    </message>
</context>
<context>
    <name>FileReplaceTaskSpecification</name>
    <message>
        <source>Could not replace &apos;%1&apos;</source>
        <translation>&apos;%1&apos; konnte nicht ersetzt werden</translation>
    </message>
</context>
<context>
    <name>InstallationLock</name>
    <message>
        <source>Update</source>
        <translation>Aktualisierung</translation>
    </message>
    <message>
        <source>An update of %1 is already running</source>
        <translation>Eine Aktualisierung von %1 läuft bereits</translation>
    </message>
</context>
</TS>
