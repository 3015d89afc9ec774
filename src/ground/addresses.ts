// The maker's addresses. Placeholders under the reserved .invalid domain, as the update endpoints
// are, so no test or unreleased build reaches anything off the machine.

/** The origin of the updater configuration's first endpoint. */
export const MIRROR_BASE = "https://mirror.quillory.invalid";
/** The web site's download section. */
export const DOWNLOAD_PAGE = "https://quillory.invalid/download";
export const CHANGELOG_PAGE = "https://quillory.invalid/changelog";
export const SUPPORT_PAGE = "https://quillory.invalid/support";
export const FEEDBACK_ENDPOINT = "https://feedback.quillory.invalid/submit";
