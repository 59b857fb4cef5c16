# Reads a chart PNG with Pillow: mode, size, then "x y grey alpha" of each
# pixel asked for on the command line as x,y.
import sys
from PIL import Image

image = Image.open(sys.argv[1])
image.load()
print(image.mode, image.size[0], image.size[1])
for spot in sys.argv[2:]:
    x, y = (int(v) for v in spot.split(","))
    grey, alpha = image.getpixel((x, y))
    print(x, y, grey, alpha)
