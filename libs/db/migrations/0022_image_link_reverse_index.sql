-- Whether anything still refers to an image, asked by the image clean-up.
CREATE INDEX idx_album_images_image ON album_images (image_id);
CREATE INDEX idx_artist_images_image ON artist_images (image_id);
CREATE INDEX idx_track_images_image ON track_images (image_id);
