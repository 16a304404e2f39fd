// Connects the media service to the store: the store's site loader and
// article loader call it, and it lists the media of the open site.
import { cms } from "../stores/cms.svelte";
import { mediaService } from "../media/mediaService.svelte";

mediaService.siteName = () => cms.selectedProjectName;
cms.services.media = mediaService;
