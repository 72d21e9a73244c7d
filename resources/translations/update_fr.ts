<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Configuration</name>
    <message>
        <location filename="../../src/configuration.cpp" line="156"/>
        <source>Invalid version nr (%1)</source>
        <translation>Numéro de version non valide (%1)</translation>
    </message>
    <message>
        <location filename="../../src/configuration.cpp" line="235"/>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <location filename="../../src/configuration.cpp" line="236"/>
        <source>Failed to query latest client
version from update server.</source>
        <translation>Impossible d’obtenir la dernière version
du client auprès du serveur de mise à jour.</translation>
    </message>
    <message>
        <location filename="../../src/configuration.cpp" line="245"/>
        <source>Update server returned no version</source>
        <translation>Le serveur de mise à jour n’a renvoyé aucune version</translation>
    </message>
    <message>
        <location filename="../../src/configuration.cpp" line="248"/>
        <source>Update server returned invalid version nr (%1)</source>
        <translation>Le serveur de mise à jour a renvoyé un numéro de version non valide (%1)</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Voxtrel 3 Client Update</source>
        <translation>Mise à jour du client Voxtrel 3</translation>
    </message>
    <message>
        <source>© Voxtrel. All rights reserved. &lt;a href=&quot;%1&quot;&gt;voxtrel.example&lt;/a&gt;</source>
        <translation>© Voxtrel. Tous droits réservés. &lt;a href=&quot;%1&quot;&gt;voxtrel.example&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Détails</translation>
    </message>
    <message>
        <source>Update to Voxtrel %1</source>
        <translation>Mise à jour vers Voxtrel %1</translation>
    </message>
    <message>
        <source>Stable</source>
        <translation>stable</translation>
    </message>
    <message>
        <source>Beta</source>
        <translation>bêta</translation>
    </message>
    <message>
        <source>Alpha</source>
        <translation>alpha</translation>
    </message>
    <message>
        <source>You are currently on &lt;strong&gt;%1 channel&lt;/strong&gt;.</source>
        <translation>Vous êtes actuellement sur le &lt;strong&gt;canal %1&lt;/strong&gt;.</translation>
    </message>
    <message>
        <source>Step two: Updating Voxtrel client</source>
        <translation>Étape deux : mise à jour du client Voxtrel</translation>
    </message>
    <message>
        <source>Step one: Updating updater</source>
        <translation>Étape une : mise à jour du programme de mise à jour</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Question</source>
        <translation>Question</translation>
    </message>
    <message>
        <source>&lt;p&gt;Update in progress.&lt;/p&gt;&lt;p&gt;Are you sure you want to abort?&lt;/p&gt;</source>
        <translation>&lt;p&gt;Mise à jour en cours.&lt;/p&gt;&lt;p&gt;Voulez-vous vraiment l&apos;interrompre ?&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mise à jour</translation>
    </message>
    <message>
        <source>Update cancelled</source>
        <translation>Mise à jour annulée</translation>
    </message>
    <message>
        <source>Update cancelled. Push &quot;Details&quot; to check reasons.</source>
        <translation>Mise à jour annulée. Cliquez sur « Détails » pour en voir les raisons.</translation>
    </message>
    <message>
        <source>Confirm reboot</source>
        <translation>Confirmer le redémarrage</translation>
    </message>
    <message>
        <source>&lt;p&gt;A computer restart is required to proceed with the client update. If you do not reboot now, the Voxtrel update will be cancelled.&lt;/p&gt;&lt;p&gt;Do you want to reboot now?&lt;/p&gt;</source>
        <translation>&lt;p&gt;Un redémarrage de l&apos;ordinateur est nécessaire pour poursuivre la mise à jour du client. Si vous ne redémarrez pas maintenant, la mise à jour de Voxtrel sera annulée.&lt;/p&gt;&lt;p&gt;Voulez-vous redémarrer maintenant ?&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Failed to store force update notice</source>
        <translation>Impossible d&apos;enregistrer l&apos;avis de mise à jour forcée</translation>
    </message>
</context>
<context>
    <name>UpdateEngine</name>
    <message>
        <source>&apos;%1&apos; is an invalid proxy specification</source>
        <translation>« %1 » est une indication de proxy non valide</translation>
    </message>
    <message>
        <source>Previous update session for v. %1 found</source>
        <translation>Session de mise à jour précédente pour la v. %1 trouvée</translation>
    </message>
    <message>
        <source>Failed to write update.ini. The updater does not seem to have the required write permissions.</source>
        <translation>Impossible d&apos;écrire update.ini. Le programme de mise à jour ne semble pas avoir les droits d&apos;écriture nécessaires.</translation>
    </message>
    <message>
        <source>Cleanup previous session (v. %1, %2) files...</source>
        <translation>Nettoyage des fichiers de la session précédente (v. %1, %2)...</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Failed to remove directory</source>
        <translation>Impossible de supprimer le dossier</translation>
    </message>
    <message>
        <source>Update successfully finished</source>
        <translation>Mise à jour terminée avec succès</translation>
    </message>
    <message>
        <source>User aborted update</source>
        <translation>Mise à jour interrompue par l&apos;utilisateur</translation>
    </message>
    <message>
        <source>Removed temporary update.ini</source>
        <translation>update.ini temporaire supprimé</translation>
    </message>
    <message>
        <source>Remove temporary files...</source>
        <translation>Suppression des fichiers temporaires...</translation>
    </message>
    <message>
        <source>Temporary files removed.</source>
        <translation>Fichiers temporaires supprimés.</translation>
    </message>
</context>
<context>
    <name>MainTaskSpecification</name>
    <message>
        <source>Starting update process for updater</source>
        <translation>Début de la mise à jour du programme de mise à jour</translation>
    </message>
    <message>
        <source>Starting update process for client</source>
        <translation>Début de la mise à jour du client</translation>
    </message>
</context>
<context>
    <name>DownloadTaskSpecification</name>
    <message>
        <source>Resuming %1 after %2 bytes</source>
        <translation>Reprise de %1 après %2 octets</translation>
    </message>
    <message>
        <source>The transfer of %1 broke off after %2 of %3 bytes</source>
        <translation>Le transfert de %1 s&apos;est interrompu après %2 octets sur %3</translation>
    </message>
</context>
<context>
    <name>PatchedFileTaskSpecification</name>
    <message>
        <source>The patch %1 cannot be used: %2. The whole file is installed instead.</source>
        <translation>Le correctif %1 est inutilisable : %2. Le fichier complet est installé à la place.</translation>
    </message>
    <message>
        <source>its download does not match its SHA-512</source>
        <translation>son téléchargement ne correspond pas à son SHA-512</translation>
    </message>
    <message>
        <source>the patch engine refused it</source>
        <translation>le moteur de correctifs l&apos;a refusé</translation>
    </message>
    <message>
        <source>its result does not match its SHA-512</source>
        <translation>son résultat ne correspond pas à son SHA-512</translation>
    </message>
</context>
<context>
    <name>FileReplaceTaskSpecification</name>
    <message>
        <source>Could not replace &apos;%1&apos;</source>
        <translation>Impossible de remplacer &apos;%1&apos;</translation>
    </message>
</context>
<context>
    <name>InstallationLock</name>
    <message>
        <source>Update</source>
        <translation>Mise à jour</translation>
    </message>
    <message>
        <source>An update of %1 is already running</source>
        <translation>Une mise à jour de %1 est déjà en cours</translation>
    </message>
</context>
</TS>
