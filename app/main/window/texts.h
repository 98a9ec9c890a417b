/*
 * Holds the window's French texts as inline constants, so each one has a single instance shared by
 * every file that includes this header. A text with %1, %2 or %3 holds place markers in
 * QString::arg's form; arg fills the lowest-numbered marker first, and a '%' not followed by a
 * digit, as in the progress texts, stays as written. Some texts end with a space or with ": " so
 * that a value can be appended directly. Being namespace-scope QStrings, they are built during
 * dynamic initialization, so a static initializer in another file should not read them.
 */
#pragma once

#include <QString>

// Every French text of the window, in one place: the screens, dialogs and messages take them
// from here.
namespace pelmar::texts {

// ---- welcome screen
inline const QString kWelcomeTitle = QStringLiteral("Merci d'avoir installer la version Bêta !");
inline const QString kWelcomeText = QStringLiteral(
    "J'attent vos retour avec impatience. Pour démarrer le partage local, veuillez "
    "d\u2019abord choisir le dossier à synchroniser.");
inline const QString kChooseFolder = QStringLiteral("Choisir un dossier");
inline const QString kSkipStep = QStringLiteral("passer cette étape");

// ---- navigation: the sidebar's label, then the bottom bar's
inline const QString kNavSettings = QStringLiteral("Paramètre du partage");
// Each ...Short text is the bottom bar's label and the longer one above it the sidebar's, the
// order in which navEntries passes them.
inline const QString kNavSettingsShort = QStringLiteral("Paramètres");
inline const QString kNavOpenFolder = QStringLiteral("Accéder au dossier partagé");
inline const QString kNavOpenFolderShort = QStringLiteral("Dossier");
inline const QString kNavChangeFolder = QStringLiteral("Modifier le dossier partagé");
inline const QString kNavChangeFolderShort = QStringLiteral("Modifier");
inline const QString kNavRemote = QStringLiteral("Voir un partage");
inline const QString kNavRemoteShort = QStringLiteral("Réseau");
inline const QString kNavShareLink = QStringLiteral("Créer un lien de partage");
inline const QString kNavShareLinkShort = QStringLiteral("Lien web");

// ---- share settings view
inline const QString kScanTitle = QStringLiteral("Scannez pour accéder au dossier");
inline const QString kCopy = QStringLiteral("Copier");
inline const QString kStop = QStringLiteral("Arrêter");
inline const QString kPausedTitle = QStringLiteral("Partage arrêté");
inline const QString kPausedText = QStringLiteral("Le serveur local est actuellement en pause.");
inline const QString kRestart = QStringLiteral("Relancer le partage");
// Only a hint shown to the user; no key binding is made here.
inline const QString kShortcutHint = QStringLiteral("Raccourci clavier : Ctrl + P");
inline const QString kOpen = QStringLiteral("Ouvrir");

// ---- sharing's messages
inline const QString kFolderPickerTitle = QStringLiteral("Sélectionner le dossier à partager");
inline const QString kPickerMissing =
    QStringLiteral("Impossible d'ouvrir le sélecteur de dossier.");
inline const QString kSharingStopped = QStringLiteral("Partage local arrêté.");
inline const QString kSharingRestarted = QStringLiteral("Partage local relancé.");
// The marker sits inside the parentheses: with arg("*.*") the text reads "Tous les fichiers
// (*.*)".
inline const QString kAllFiles = QStringLiteral("Tous les fichiers (%1)");
inline const QString kChooseFolderFirst =
    QStringLiteral("Choisissez d'abord le dossier à partager.");
// The marker ends the message, so the reason follows the colon; French typography puts a space
// before ':'.
inline const QString kSharingFailed = QStringLiteral("Impossible de lancer le partage local : %1");
// ---- files dropped on the share settings view
inline const QString kCopying = QStringLiteral("Copie dans le dossier partagé… %1 %");
// %1 goes between the French quotes; kAddedMany's %1 is a count instead of a name.
inline const QString kAddedOne = QStringLiteral("« %1 » ajouté au dossier partagé.");
inline const QString kAddedMany = QStringLiteral("%1 éléments ajoutés au dossier partagé.");
inline const QString kCopyFailed =
    QStringLiteral("Impossible d'ajouter « %1 » au dossier partagé.");
inline const QString kDropNotLocal = QStringLiteral(
    "Seuls des fichiers et des dossiers de cet ordinateur peuvent être déposés ici.");
// ---- what phones and other clients did
inline const QString kActivityTitle = QStringLiteral("Activité récente");
// Each activity text ends with the client as its last marker, and Activity::client is a dotted
// address, so the user sees an address here, not a device name.
inline const QString kReceivedOne = QStringLiteral("%1 reçu de %2");
inline const QString kReceivedMany = QStringLiteral("%1 fichiers reçus de %2");
// Three markers in reading order: the old name, the new name, then the client.
inline const QString kRenamedBy = QStringLiteral("%1 renommé en %2 par %3");
inline const QString kDeletedBy = QStringLiteral("%1 supprimé par %2");
inline const QString kFolderMadeBy = QStringLiteral("Dossier %1 créé par %2");
inline const QString kLinkCopied = QStringLiteral("Lien copié !");

// ---- remote share view
inline const QString kRemoteTitle = QStringLiteral("Voir un partage sur ce réseau local");
inline const QString kRemoteHelp =
    QStringLiteral("Entrez l'adresse IP et le port d'un autre appareil partageant des fichiers.");
inline const QString kAddressHint =
    QStringLiteral("ex: 192.168.1.50:8080 ou http://192.168.1.50:8080");
inline const QString kExplore = QStringLiteral("Explorer");
inline const QString kConnecting = QStringLiteral("Connexion au partage...");
// Names the kExplore button by its label "Explorer", so a change to one text should be matched in
// the other.
inline const QString kEnterAddress = QStringLiteral("Entrez une adresse et cliquez sur Explorer");
inline const QString kEmptyFolder = QStringLiteral("Ce dossier est vide.");
inline const QString kRoot = QStringLiteral("Racine");
inline const QString kNewFolder = QStringLiteral("Nouveau dossier");
inline const QString kAddFiles = QStringLiteral("Ajouter des fichiers");
inline const QString kRename = QStringLiteral("Renommer");
inline const QString kDelete = QStringLiteral("Supprimer");
inline const QString kDownload = QStringLiteral("Télécharger");
// The same word as kNavOpenFolderShort but a separate constant, so either can change alone.
inline const QString kFolderKind = QStringLiteral("Dossier");
// Same form as kCopying: the percentage, then a literal " %".
inline const QString kSending = QStringLiteral("Envoi en cours… %1 %");

// ---- remote file dialogs
inline const QString kDeleteTitle = QStringLiteral("Confirmer la suppression");
inline const QString kRenameHint = QStringLiteral("Nouveau nom");
inline const QString kSave = QStringLiteral("Enregistrer");
inline const QString kNewFolderHint = QStringLiteral("Nom du dossier");
inline const QString kCreate = QStringLiteral("Créer");
inline const QString kCancel = QStringLiteral("Annuler");
inline const QString kPreviewFailed = QStringLiteral("Impossible d'afficher l'aperçu.");
// "Voulez-vous vraiment supprimer définitivement ce fichier : "nom" ?"
inline const QString kDeleteQuestion =
    QStringLiteral("Voulez-vous vraiment supprimer définitivement %1 : \"%2\" ?");
// One of these two fills %1 of kDeleteQuestion and the entry's name fills %2: arg(kDeleteWhatFile,
// "a.txt") gives "…supprimer définitivement ce fichier : \"a.txt\" ?".
inline const QString kDeleteWhatFolder = QStringLiteral("ce dossier et son contenu");
inline const QString kDeleteWhatFile = QStringLiteral("ce fichier");

// ---- remote share's messages
inline const QString kUnreachable =
    QStringLiteral("Impossible de joindre le serveur distant. Vérifiez l'adresse IP.");
inline const QString kRemoteStopped =
    QStringLiteral("Le serveur distant a été arrêté par son utilisateur.");
inline const QString kUploadFailed = QStringLiteral("Échec de l'envoi du fichier.");
// %1 takes the error number the remote server answered with; kRemoteRefused uses it the same way,
// in parentheses.
inline const QString kRemoteStatus = QStringLiteral("Erreur %1 reçue du serveur distant.");
inline const QString kRemoteRefused =
    QStringLiteral("Le serveur distant a refusé l'opération (erreur %1).");

// ---- update screen
inline const QString kUpdateTitle = QStringLiteral("Nouvelle mise à jour !");
// Ends with ": " so the version name can be appended directly.
inline const QString kUpdateAnnouncement =
    QStringLiteral("Une nouvelle version de PelmarTransfert est disponible. Nouvelle version : ");
// The same product name that kUpdateAnnouncement spells out.
inline const QString kUpdateDefaultName = QStringLiteral("PelmarTransfert");
inline const QString kInstallUpdate = QStringLiteral("Mettre à jour");
// The trailing space leaves room for a progress value to be appended.
inline const QString kDownloading = QStringLiteral("Téléchargement en cours... ");
inline const QString kPreparing = QStringLiteral("Préparation du téléchargement...");
inline const QString kDismissUpdate = QStringLiteral("Ne pas mettre à jour");
inline const QString kUpdateFailed = QStringLiteral("Échec du téléchargement de la mise à jour.");

}  // namespace pelmar::texts
