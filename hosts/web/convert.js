// Pictures from any image the browser can decode (PNG, JPEG, WebP, GIF, BMP, AVIF, ...): the
// browser decodes it as it shows it (EXIF orientation applied, the first frame of an animation),
// and the converter module, the same code as `intro-picture convert`, makes the picture of it:
// fitted to 640 x 480, 16 colours of 6-bit colour, dithered, lowered until it fits the player's
// 153,600 bytes, pixel art kept exact. The module is loaded on the first image that is not ILBM.
let converter = null;

function loadConverter() {
  if (!converter) {
    converter = import('./intro_convert.js').then((module) => module.default())
      .catch((error) => {
        converter = null;
        throw new Error(`the converter did not load (${error.message})`);
      });
  }
  return converter;
}

// Whether `bytes` are an IFF file, which goes to the intro as it is.
export function isIff(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x46 && bytes[1] === 0x4f && bytes[2] === 0x52 && bytes[3] === 0x4d;
}

// The image's pixels as the browser shows it, straight (not premultiplied) alpha.
async function imagePixels(blob) {
  let bitmap;
  try {
    // The file's own colour values, as the native tool reads them: a colour profile or a gamma
    // chunk converted to the display's colours would turn pixel art's few colours into others.
    bitmap = await createImageBitmap(blob, { imageOrientation: 'from-image', premultiplyAlpha: 'none',
                                             colorSpaceConversion: 'none' });
  } catch (error) {
    // The browser's own words, as the native tool names what its decoder found.
    throw Object.assign(new Error(`cannot be decoded as an image (the browser says: ${error.message})`),
                        { undecodable: true });
  }
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    return context.getImageData(0, 0, bitmap.width, bitmap.height);
  } finally {
    bitmap.close();
  }
}

// The picture file made of the image in `blob`: { bytes, notes } (notes: what was done that was
// not asked for, as the tool says it); throws with the reason when no picture can be made, an
// error with `undecodable` set when the browser could not decode the file at all.
export async function convertImage(blob) {
  const [module, pixels] = await Promise.all([loadConverter(), imagePixels(blob)]);
  const room = module._convert_room(pixels.width, pixels.height);
  if (!room) throw new Error(`at ${pixels.width} × ${pixels.height} it is too large to convert in the page`);
  module.HEAPU8.set(pixels.data, room);
  const size = module._convert_image_rgba(-1);
  const message = module.UTF8ToString(module._convert_message());
  if (size < 0) throw new Error(message);
  const file = module._convert_file();
  return { bytes: module.HEAPU8.slice(file, file + size), notes: message.split('\n').filter(Boolean) };
}
