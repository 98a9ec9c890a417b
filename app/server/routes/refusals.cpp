/*
 * Maps each kind of refusal to the status, text and two labelling flags that refusal() in
 * replies.cpp turns into a reply, so the handlers name a kind and never a status. Each case
 * returns a fixed entry, and only the first two cases carry English texts.
 */
#include "server/routes/refusals.h"

namespace pelmar::web {

using boost::beast::http::status;

RefusalReply refusalReply(Refusal why) {
  switch (why) {
    case Refusal::badRequest:
      // Only this case and routeNotFound set french to false. The others keep its default of true,
      // so refusal() adds Content-Language fr. Only this entry is plain and leaves as bare
      // text/plain.
      return {status::bad_request, "Bad Request", true, false};
    case Refusal::routeNotFound:
      return {status::not_found, "Route not found", false, false};
    case Refusal::hostRefused:
      return {status::forbidden, "Accès refusé : cette adresse ne désigne pas ce partage", false};
    case Refusal::crossSite:
      return {status::forbidden, "Requête refusée : elle vient d'un autre site", false};
    case Refusal::fileNotGiven:
      return {status::not_found, "Fichier non spécifié", false};
    case Refusal::forbiddenOrMissing:
      return {status::forbidden, "Accès interdit ou fichier absent", false};
    case Refusal::pathMissing:
      return {status::bad_request, "Chemin manquant", false};
    case Refusal::invalidParameters:
      return {status::bad_request, "Paramètres invalides", false};
    case Refusal::boundaryMissing:
      return {status::bad_request, "Boundary manquant", false};
    case Refusal::pathTooLong:
      return {status::bad_request, "Chemin trop long.", false};
    case Refusal::tooManyConnections:
      return {status::service_unavailable,
              "Trop de connexions ouvertes depuis cet appareil : réessayez dans un instant", false};
    case Refusal::serverBusy:
      return {status::service_unavailable,
              "Le partage a trop de connexions ouvertes : réessayez dans un instant", false};
    case Refusal::bodyTooLarge:
      return {status::payload_too_large, "Requête trop volumineuse.", false};
    case Refusal::badAddress:
      return {status::bad_request, "Adresse invalide.", false};
    case Refusal::folderNotGiven:
      return {status::not_found, "Dossier non spécifié", false};
    case Refusal::notAPicture:
      return {status::unsupported_media_type, "Ce fichier n'est pas une image lisible.", false};
    case Refusal::pictureTooLarge:
      return {status::unsupported_media_type, "Image trop grande pour en faire un aperçu.", false};
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer, and
  // answered as badRequest.
  return {status::bad_request, "Bad Request", true, false};
}

}  // namespace pelmar::web
