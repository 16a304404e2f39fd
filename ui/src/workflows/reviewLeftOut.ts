// The images a publish will leave out, found before it runs so that the
// review can name them: a post's image that no stored variant stands for (an
// older post, a restored copy, a file removed by hand) is left out of its
// page by the site build, not published as a broken picture.
import { mediaAssetsPage } from "../commands/media";
import { AssetIndex } from "../site/assetIndex";
import { imagesLeftOutOf } from "../site/assetReferences";
import type { ImageLeftOut } from "../site/buildStaticSite";
import type { BuildArticle, ProjectBuildData } from "./prepareSite";

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** The body a published article's page shows. */
function bodyOf(article: BuildArticle): string {
  return article.is_direct_html ? text(article.direct_html) : text(article.content);
}

/**
 * The images of the published articles' bodies that the build data registers
 * no variant of, under each article, decided as the site build decides them.
 */
export function imagesLeftOutOfBuildData(data: ProjectBuildData): ImageLeftOut[] {
  const assets = new AssetIndex(Array.isArray(data.project_assets) ? data.project_assets : []);
  const found: ImageLeftOut[] = [];
  for (const article of data.articles) {
    if (article.status === 0) continue;
    const body = bodyOf(article);
    for (const hash of imagesLeftOutOf(body, assets))
      found.push({ articleId: article.id, title: text(article.title), slug: article.slug ?? "", hash });
  }
  return found;
}

// The library answers every stored image on one page of this many.
const WHOLE_LIBRARY = 1_000_000_000;

/**
 * The images given the names of the files they were imported from where the
 * site's media library still knows them; the others keep their hash. The
 * library is read only when an image is left out.
 */
export async function withFileNames(site: string, images: ImageLeftOut[]): Promise<ImageLeftOut[]> {
  if (images.length === 0) return images;
  const library = await mediaAssetsPage(site, { limit: WHOLE_LIBRARY, offset: 0, sortBy: null, order: null, search: null }).catch(() => []);
  const names = new Map(library.filter((item) => item.original_filename).map((item) => [item.asset_hash.toLowerCase(), item.original_filename!]));
  return images.map((image) => {
    const name = names.get(image.hash);
    return name ? { ...image, name } : image;
  });
}
